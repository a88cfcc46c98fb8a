function QvProbeTrigFTest()
  % QvProbeTrigF in Octave: the fast intrinsics __sinf and __cosf, whose
  % absolute error is documented as at most 2^-21.41 for |x| <= pi, and the
  % bad calls.
  qvtest_probe_sincos("QvProbeTrigF", [linspace(-pi, pi, 513)'; 0], @(exact) 2^-21.41);
  qvtest_probe_bad_calls("QvProbeTrigF");
end
