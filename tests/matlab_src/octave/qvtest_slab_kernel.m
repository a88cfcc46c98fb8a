function qvtest_slab_kernel(name, used, points, reference, count, output, values)
  % The single-value evaluator NAME: every row of POINTS (the USED values of
  % the first argument, then the scalars) against REFERENCE(row) as a 1 x 1
  % complex double within 1e-12, then its bad calls with the texts COUNT
  % (argument count), OUTPUT (result count) and VALUES (too few values in
  % argument 1).
  for i = 1:rows(points)
    args = [{points(i, 1:used)} num2cell(points(i, used + 1:end))];
    got = qvtest_field(name, args);
    want = reference(points(i, :));
    if want == 0
      qvtest_check(isequal(got, complex(0, 0)), sprintf("%s\n  came back: %s, expected exactly 0", ...
                                                         qvtest_call(name, 1, args), num2str(got)));
    else
      qvtest_close(qvtest_call(name, 1, args), got, want, 1e-12);
    end
  end

  % The first argument's values beyond those used and the scalars' values
  % beyond the first are ignored; a column serves as well as a row.
  p = points(end, :);
  args = [{[p(1:used) 7 8]'} cellfun(@(v) [v 5; 6 7], num2cell(p(used + 1:end)), "UniformOutput", false)];
  qvtest_close(qvtest_call(name, 1, args), qvtest_field(name, args), reference(p), 1e-12);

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
  defaults = [{p(1:used)} num2cell(p(used + 1:end))];
  for i = 1:rows(bad)
    qvtest_refuses(name, bad{i, 1}, qvtest_args(defaults, bad{i, 2}, bad{i, 3}), bad{i, 4});
  end
  % And the plug-in still computes.
  qvtest_close(qvtest_call(name, 1, defaults), qvtest_field(name, defaults), reference(p), 1e-12);
end
