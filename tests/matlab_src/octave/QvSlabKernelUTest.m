function QvSlabKernelUTest()
  % QvSlabKernelU in Octave: the velocity-to-pressure transfer function
  % against its closed form (propagating, evanescent, exactly 0 near the
  % circle kr = k), and the bad calls.
  k = 6283.185307179586;
  % kx, ky, dz, k
  points = [0 0 0 k
            0 0 2.5e-3 k
            3000 4000 2.5e-3 k
            -3000 -4000 -1e-3 k
            k 0 7e-3 k
            0 k 7e-3 k
            8000 0 2.5e-3 k
            6000 6000 1e-4 k
            1 2 3 2];
  qvtest_slab_kernel("QvSlabKernelU", 2, points, @hu, ...
                     "Must have three input argument: val = AngularSpectrumApproachHp([k_x, k_y], dz, k)", ...
                     "Must have one output arguments val = AngularSpectrumApproachHp([k_x, k_y], dz, k)", ...
                     "First argument must hold two values: [k_x, k_y]", {"dz", "k"});
end

function h = hu(p)
  % 0 near the circle, e^(-i kz dz) / (i kz) inside, e^(-kappa dz) / kappa outside.
  [kx, ky, dz, k] = num2cell(p){:};
  kr2 = kx^2 + ky^2;
  if abs(kr2 - k^2) < 1e-9
    h = 0;
  elseif kr2 <= k^2
    kz = sqrt(k^2 - kr2);
    h = exp(-1i * kz * dz) / (1i * kz);
  else
    kappa = sqrt(kr2 - k^2);
    h = complex(exp(-kappa * dz) / kappa, 0);
  end
end
