function qvtest_probe_sqrt(name)
  % The square-root probe NAME: the argument's shape kept, every root
  % correctly rounded in single precision (the double root of a float rounds
  % once to the float nearest the exact root), NaN for a negative value, and
  % empty arguments give empty results of their shape.
  x = [2 0 1e30; 0.1 0.25 1e-30];
  r = feval(name, x);
  qvtest_close(qvtest_call(name, 1, {x}), r, double(single(sqrt(double(single(x))))), 0);
  x = reshape(2 .^ (mod(0:512, 61) - 30) .* (1 + 0.37 * mod(0:512, 7)), 27, 19);
  r = feval(name, x);
  qvtest_close(qvtest_call(name, 1, {x}), r, double(single(sqrt(double(single(x))))), 0);
  qvtest_check(isnan(feval(name, -4)), [name "(-4) is not NaN"]);
  for shape = {[0 1], [0 0]}
    r = feval(name, zeros(shape{1}));
    qvtest_check(isequal(size(r), shape{1}), sprintf("%s(zeros(%s)) came back with size %s", name, ...
                                                     mat2str(shape{1}), mat2str(size(r))));
  end
end
