function qvtest_probe_sincos(name, x, bound)
  % The sine and cosine probe NAME on the column X: the sines first, the
  % cosines second, each within BOUND(exact) of Octave's value of X narrowed
  % to single precision; an empty column gives two empty columns.
  xf = double(single(x));
  call = qvtest_call(name, 2, {x});
  [s, c] = feval(name, x);
  want = {sin(xf), cos(xf)};
  got = {s, c};
  part = {"sines", "cosines"};
  for i = 1:2
    ok = isequal(size(got{i}), size(x)) && isreal(got{i}) && all(abs(got{i} - want{i}) <= bound(want{i}));
    qvtest_check(ok, sprintf("%s: %s beyond the bound, largest difference %.3g", call, part{i}, ...
                             max(abs(got{i}(:) - want{i}(:)))));
  end
  [s, c] = feval(name, zeros(0, 1));
  qvtest_check(isequal(size(s), [0 1]) && isequal(size(c), [0 1]), [name ": an empty column gives empty columns"]);
end
