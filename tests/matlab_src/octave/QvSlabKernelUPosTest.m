function QvSlabKernelUPosTest()
  % QvSlabKernelUPos in Octave: the spatial impulse response against its
  % closed form, not finite at the origin, and the bad calls.
  k = 6283.185307179586;
  % x, y, z, k
  points = [3e-3 4e-3 0 k
            0 0 1e-3 k
            -1e-3 2e-3 -5e-2 k
            1 2 2 0.5
            1e-6 0 0 k];
  qvtest_slab_kernel("QvSlabKernelUPos", 3, points, @hu, ...
                     "Must have two input argument val = AngularSpectrumApproachHuSpatial([x, y, z], k)", ...
                     "Must have one output arguments val = AngularSpectrumApproachHuSpatial([x, y, z], k)", ...
                     "First argument must hold three values: [x, y, z]", {"k"});
  origin = QvSlabKernelUPos([0 0 0], k);
  qvtest_check(!isfinite(origin), sprintf("QvSlabKernelUPos([0 0 0], k) came back %s, not infinite", num2str(origin)));
end

function h = hu(p)
  % e^(-i k r) / (2 pi r).
  r = norm(p(1:3));
  h = exp(-1i * p(4) * r) / (2 * pi * r);
end
