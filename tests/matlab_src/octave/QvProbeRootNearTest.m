function QvProbeRootNearTest()
  % QvProbeRootNear in Octave: __fsqrt_rn, the square root rounded to
  % nearest, and the bad calls.
  qvtest_probe_sqrt("QvProbeRootNear");
  qvtest_probe_bad_calls("QvProbeRootNear");
end
