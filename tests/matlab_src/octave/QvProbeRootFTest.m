function QvProbeRootFTest()
  % QvProbeRootF in Octave: sqrtf, correctly rounded as nvcc compiles it by
  % default, and the bad calls.
  qvtest_probe_sqrt("QvProbeRootF");
  qvtest_probe_bad_calls("QvProbeRootF");
end
