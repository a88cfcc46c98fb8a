function qvtest_refuses(name, nlhs, args, message)
  % One bad call: the plug-in NAME called with ARGS and NLHS results asked
  % for must raise an Octave error with its MESSAGE (Octave sets the plug-in's
  % name in front and drops one final line end); Octave goes on either way.
  global qvtest_checks
  qvtest_checks++;
  expected = [name ": " message];
  if expected(end) == "\n"
    expected(end) = [];
  end
  try
    results = cell(1, nlhs);
    if nlhs == 0
      feval(name, args{:});
    else
      [results{:}] = feval(name, args{:});
    end
    came = "no error";
  catch err
    if strcmp(err.message, expected)
      return;
    end
    came = ["error: " err.message];
  end
  qvtest_fail(sprintf("%s\n  expected error: %s\n  came back:      %s", qvtest_call(name, nlhs, args), expected, came));
end
