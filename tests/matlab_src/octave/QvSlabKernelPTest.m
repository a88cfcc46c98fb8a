function QvSlabKernelPTest()
  % QvSlabKernelP in Octave: the pressure transfer function against its
  % closed form (propagating, on the circle kr = k, evanescent), and the bad
  % calls.
  k = 6283.185307179586;
  % kx, ky, dz, k
  points = [0 0 0 k
            0 0 2.5e-3 k
            3000 4000 2.5e-3 k
            -3000 4000 -1e-3 k
            k 0 7e-3 k
            0 -k 7e-3 k
            8000 0 2.5e-3 k
            6000 6000 1e-4 k
            1 2 3 2];
  qvtest_slab_kernel("QvSlabKernelP", 2, points, @hp, ...
                     "Must have three input argument: val = AngularSpectrumApproachHp([k_x, k_y], dz, k)", ...
                     "Must have one output arguments: val = AngularSpectrumApproachHp([k_x, k_y], dz, k)", ...
                     "First argument must hold two values: [k_x, k_y]", {"dz", "k"});
end

function h = hp(p)
  % e^(-i kz dz) for kx^2 + ky^2 <= k^2, else e^(-kappa dz).
  [kx, ky, dz, k] = num2cell(p){:};
  kr2 = kx^2 + ky^2;
  if kr2 <= k^2
    h = exp(-1i * sqrt(k^2 - kr2) * dz);
  else
    h = complex(exp(-sqrt(kr2 - k^2) * dz), 0);
  end
end
