function text = qvtest_call(name, nlhs, args)
  % The text of the call NAME(ARGS{:}) with NLHS results, for failure reports.
  call = sprintf("%s(%s)", name, strjoin(cellfun(@describe, args, "UniformOutput", false), ", "));
  if nlhs == 0
    text = call;
  elseif nlhs == 1
    text = ["f = " call];
  else
    text = sprintf("[%s] = %s", strjoin(arrayfun(@(i) sprintf("r%d", i), 1:nlhs, "UniformOutput", false), ", "), call);
  end
end

function s = describe(a)
  if ischar(a)
    s = ["'" a "'"];
  elseif iscell(a)
    s = ["{" strjoin(cellfun(@describe, a, "UniformOutput", false), ", ") "}"];
  elseif is_function_handle(a)
    s = func2str(a);
    if s(1) != "@"
      s = ["@" s];
    end
  elseif isstruct(a)
    s = sprintf("[%s struct]", strjoin(arrayfun(@num2str, size(a), "UniformOutput", false), "x"));
  elseif issparse(a)
    s = ["sparse(" describe(full(a)) ")"];
  elseif numel(a) <= 4 && isa(a, "double")
    s = mat2str(a, 17);
  elseif numel(a) <= 4
    s = mat2str(a, 17, "class");
  else
    kind = class(a);
    if iscomplex(a)
      kind = ["complex " kind];
    end
    s = sprintf("[%s %s]", strjoin(arrayfun(@num2str, size(a), "UniformOutput", false), "x"), kind);
  end
end
