function qvtest_close(what, got, want, tol)
  % GOT must have the shape of WANT and equal it within TOL times the largest
  % magnitude of WANT, with NaN exactly where WANT has it; WHAT names the
  % values in the failure report.
  if !isequal(size(got), size(want))
    qvtest_check(false, sprintf("%s\n  came back with size %s, expected %s", what, mat2str(size(got)), mat2str(size(want))));
    return;
  end
  % max passes over NaN: a value that is not a number where a number is
  % expected (or the reverse) is a difference of its own.
  err = max(abs(got(:) - want(:))) / max(abs(want(:)));
  if any(isnan(got(:)) != isnan(want(:)))
    err = NaN;
  end
  qvtest_check(err <= tol, sprintf("%s\n  relative difference %.3g, above %.3g\n  came back: %s ...\n  expected:  %s ...", ...
                                   what, err, tol, mat2str(got(1:min(end, 3))(:).', 8), mat2str(want(1:min(end, 3))(:).', 8)));
end
