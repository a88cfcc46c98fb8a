function QvProbeTrigTest()
  % QvProbeTrig in Octave: the accurate sinf and cosf, documented within 2
  % units in the last place over the whole range, and the bad calls.
  x = [linspace(-100, 100, 513)'; 0; 1.5707964; 1e6; -3e7];
  qvtest_probe_sincos("QvProbeTrig", x, @(exact) 2 * double(eps(single(exact))));
  qvtest_probe_bad_calls("QvProbeTrig");
end
