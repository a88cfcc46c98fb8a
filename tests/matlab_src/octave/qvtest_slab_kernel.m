function qvtest_slab_kernel(name, used, points, reference, count, output, values, scalars)
  % The single-value evaluator NAME: every row of POINTS (the USED values of
  % the first argument, then the scalars) against REFERENCE(row) within
  % 1e-12, then its bad calls with the texts COUNT (argument count), OUTPUT
  % (result count) and VALUES (too few values in argument 1), and those of
  % the SCALARS (their names).
  for i = 1:rows(points)
    args = [{points(i, 1:used)} num2cell(points(i, used + 1:end))];
    check(name, args, reference(points(i, :)));
  end
  % The first argument's values beyond those used and the scalars' values
  % beyond the first are ignored; a column serves as well as a row.
  p = points(end, :);
  args = [{[p(1:used) 7 8]'} cellfun(@(v) [v 5; 6 7], num2cell(p(used + 1:end)), "UniformOutput", false)];
  check(name, args, reference(p));

  % The bad calls: results asked for, number of arguments (the defaults, 0
  % beyond them), replacements {position, value}, the plug-in's message.
  kind = "Input must be real, full, and nonstring";
  nrhs = columns(points) - used + 1;
  bad = {
    1, nrhs - 1, {}, count
    1, nrhs + 1, {}, count
    1, 0, {}, count
    0, nrhs, {}, output
    2, nrhs, {}, output
    0, nrhs - 1, {}, count
    1, nrhs, {1, complex([1 2 3], [0 0 1])}, kind
    1, nrhs, {1, sparse([1 0 2])}, kind
    1, nrhs, {1, "abc"}, kind
    1, nrhs, {1, 1}, values
    1, nrhs, {1, zeros(1, 0)}, values
    1, nrhs, {1, ones(1, used - 1)}, values
    1, nrhs, {1, single([1 2 3])}, "Argument 1 must be a full double array."
    1, nrhs, {1, int32([1 2 3])}, "Argument 1 must be a full double array."
  };
  % Every scalar as text, logical, function handle, cell, struct, complex,
  % sparse, empty, NaN and Inf.
  bad = [bad; qvtest_bad_scalars(nrhs, [scalars(:) num2cell(2:nrhs)'])];
  defaults = [{p(1:used)} num2cell(p(used + 1:end))];
  for i = 1:rows(bad)
    qvtest_refuses(name, bad{i, 1}, qvtest_args(defaults, bad{i, 2}, bad{i, 3}), bad{i, 4});
  end
  % And the plug-in still computes.
  check(name, defaults, reference(p));
end

function check(name, args, want)
  % One value: a double scalar equal to WANT within 1e-12 (exactly when WANT
  % is 0). Octave hands a complex result whose imaginary part is 0 on as a
  % real value.
  call = qvtest_call(name, 1, args);
  try
    got = feval(name, args{:});
  catch err
    qvtest_check(false, sprintf("%s\n  came back: error: %s", call, err.message));
    return;
  end
  if !(isa(got, "double") && isscalar(got))
    qvtest_check(false, sprintf("%s\n  came back: a %s %s array, not a double scalar", call, mat2str(size(got)), class(got)));
  elseif want == 0
    qvtest_check(got == 0, sprintf("%s\n  came back: %s, expected exactly 0", call, num2str(got)));
  else
    qvtest_close(call, got, want, 1e-12);
  end
end
