function QvDiscFieldTest()
  % QvDiscField in Octave: the three modes against the closed form on the
  % axis and the surface integral off it, the defaults, a rule table, the
  % positions of the CPU and GPU paths, and the bad calls.
  a = 1; k = 3;
  % A grid from x = y = 0, z = 0.3 (grid point [ix iy iz 1] * T); the
  % reference on its first 3 x 2 x 2 points, across the rim.
  T = diag([0.5 0.4 0.6 1]);
  T(4, 1:3) = [0 0 0.3];
  ref = zeros(3, 2, 2);
  for iz = 0:1
    for iy = 0:1
      for ix = 0:2
        ref(ix + 1, iy + 1, iz + 1) = qvref_disc_surface(a, k, hypot(0.5 * ix, 0.4 * iy), 0.3 + 0.6 * iz);
      end
    end
  end
  % The CPU path rounds the distance from the axis to single precision.
  tolerance = struct("cpu", 1e-7, "cuda", 1e-5, "cudadp", 1e-7);
  for mode = {"cpu", "cuda", "cudadp"}
    args = {T, [3 2 2], a, k, mode{1}, 64};
    qvtest_close(qvtest_call("QvDiscField", 1, args), qvtest_field("QvDiscField", args), ref, tolerance.(mode{1}));
    % A table of the 5-point Gauss-Legendre rule is the count 5.
    x = [-sqrt(5 + 2 * sqrt(10 / 7)); -sqrt(5 - 2 * sqrt(10 / 7)); 0; sqrt(5 - 2 * sqrt(10 / 7)); sqrt(5 + 2 * sqrt(10 / 7))] / 3;
    w = [322 - 13 * sqrt(70); 322 + 13 * sqrt(70); 512; 322 + 13 * sqrt(70); 322 - 13 * sqrt(70)] / 900;
    args = {T, [4 3 2], a, k, mode{1}, [x w]};
    qvtest_close(qvtest_call("QvDiscField", 1, args), qvtest_field("QvDiscField", args), ...
                 QvDiscField(T, [4 3 2], a, k, mode{1}, 5), 1e-6);
  end

  % A Gauss-Lobatto rule: its node at -1 is psi = 0, where on the rim
  % (x = a = 1, a float) D = 0; it matches the surface integral as well.
  [lx, lw] = qvref_gauss_lobatto(14);
  for mode = {"cpu", "cuda", "cudadp"}
    args = {T, [3 2 2], a, k, mode{1}, [lx lw]};
    qvtest_close(qvtest_call("QvDiscField", 1, args), qvtest_field("QvDiscField", args), ref, tolerance.(mode{1}));
  end

  % On the rim of the disc of radius 5 mm at k = 4188.79, 1 to 10 mm from it
  % (grid point x = a): the limit of the field beside the rim, the rule's sum
  % written without the quotient, to 1e-6 of the near field's peak 2/k. With
  % 128 points the single-precision cosine rounds to 1 at the first node; the
  % 4-point Gauss-Lobatto table puts psi = 0 itself into every path, with a
  % radius that is a float (2^-8), as the CPU path needs to meet D = 0.
  kr = 4188.79;
  zr = 1e-3 * (1:10)';
  [gx, gw] = qvref_gauss_legendre(128);
  L = [[-1; -sqrt(1/5); sqrt(1/5); 1] [1/6; 5/6; 5/6; 1/6]];
  rims = {5e-3, 128, gx, gw
          2^-8, L, L(:, 1), L(:, 2)};
  for i = 1:rows(rims)
    [ar, rule, x, w] = rims{i, :};
    Tr = [ar 0 0 0; 0 1 0 0; 0 0 1e-3 0; 0 0 1e-3 1];
    for mode = {"cpu", "cuda", "cudadp"}
      args = {Tr, [2 1 10], ar, kr, mode{1}, rule};
      f = qvtest_field("QvDiscField", args);
      if isempty(f)
        continue;
      end
      % "cuda" computes with radius, k and the heights of the points in
      % single precision, "cudadp" in double throughout.
      bound = 1e-6;
      if strcmp(mode{1}, "cuda")
        zf = double(single(1e-3) + single(1e-3) * single(0:9)');
        want = qvref_disc_rim(double(single(ar)), double(single(kr)), zf, x, w);
      else
        want = qvref_disc_rim(ar, kr, zr, x, w);
        if strcmp(mode{1}, "cudadp")
          bound = 1e-13;
        end
      end
      qvtest_close([qvtest_call("QvDiscField", 1, args) " on the rim"], f(2, 1, :)(:), want, ...
                   bound * (2 / kr) / max(abs(want)));
    end
  end

  % 'cudadp' computes in double throughout: beside the rim, r = a (1 -+ 1e-6)
  % rounded to floats (which the CPU path's distance keeps), in the face
  % plane of a disc of radius 10 and 100 from one of radius 0.5 (wavelength
  % 1, 512 points), it gives the CPU field to far below 1e-6 of the plane's
  % peak, the largest value on a line across the plane (to the rounding of
  % D's cancellation there, about 1e-11).
  kw = 2 * pi;
  for plane = [10 0; 0.5 100]'
    [ad, zd] = deal(plane(1), plane(2));
    Tl = diag([ad / 50 1 1 1]);
    Tl(4, 3) = zd;
    peak = max(abs(QvDiscField(Tl, [150 1 1], ad, kw, "cpu", 512)));
    x = double(single(ad * [1 - 1e-6; 1 + 1e-6]));
    Tb = diag([x(2) - x(1) 1 1 1]);
    Tb(4, [1 3]) = [x(1) zd];
    args = {Tb, [2 1 1], ad, kw, "cudadp", 512};
    want = QvDiscField(Tb, [2 1 1], ad, kw, "cpu", 512);
    qvtest_close([qvtest_call("QvDiscField", 1, args) " beside the rim against 'cpu'"], ...
                 qvtest_field("QvDiscField", args), want, 1e-9 * peak / max(abs(want)));
  end

  % A disc of radius 0 radiates nothing: zero on its axis (where D = 0 at
  % every node) and off it, in every mode (Octave returns the zeros as a
  % real array).
  T0 = diag([0.3 0.2 0.5 1]);
  T0(4, 3) = 0.5;
  for mode = {"cpu", "cuda", "cudadp"}
    f = QvDiscField(T0, [1 1 1], 0, 3, mode{1}, 8);
    qvtest_check(isequal(f, 0), sprintf("radius 0, '%s': %s on the axis, not 0", mode{1}, num2str(f)));
    f = QvDiscField(T0, [3 2 2], 0, 3, mode{1}, 8);
    qvtest_check(isequal(f, zeros(3, 2, 2)), sprintf("radius 0, '%s': not zero off the axis", mode{1}));
  end

  % On the axis the CPU value is the closed form for any count.
  Ta = diag([0 0 0.7 1]);
  Ta(4, 3) = 0.2;
  z = 0.2 + 0.7 * (0:4)';
  for count = [1 3 10]
    args = {Ta, [1 1 5], a, k, "cpu", count};
    qvtest_close(qvtest_call("QvDiscField", 1, args), qvtest_field("QvDiscField", args), reshape(qvref_disc_axis(a, k, z), 1, 1, 5), 1e-13);
  end

  % Four arguments: the single-precision GPU path with 10 points; five: 10 points.
  qvtest_close("four arguments", QvDiscField(T, [4 3 2], a, k), QvDiscField(T, [4 3 2], a, k, "cuda", 10), 0);
  qvtest_close("five arguments", QvDiscField(T, [4 3 2], a, k, "cpu"), QvDiscField(T, [4 3 2], a, k, "cpu", 10), 0);
  % Sizes truncate; MATLAB drops trailing dimensions of 1.
  qvtest_check(isequal(size(QvDiscField(T, [2.9 3.1 4.0], a, k, "cpu")), [2 3 4]), "sizes 2.9 3.1 4.0 give 2 x 3 x 4");
  qvtest_check(isequal(size(QvDiscField(T, [4 1 1], a, k, "cpu")), [4 1]), "sizes 4 1 1 give 4 x 1");
  % Element (4,4) divides the CPU positions only.
  T2 = T;
  T2(4, 4) = 2;
  qvtest_close("CPU positions divided by T(4,4)", QvDiscField(T2, [4 3 2], a, k, "cpu", 16), ...
               QvDiscField(T / 2 + diag([0 0 0 0.5]), [4 3 2], a, k, "cpu", 16), 0);
  qvtest_close("GPU positions not divided by T(4,4)", QvDiscField(T2, [4 3 2], a, k, "cudadp", 16), ...
               QvDiscField(T, [4 3 2], a, k, "cudadp", 16), 0);

  % The bad calls: results asked for, number of arguments (the defaults, 0
  % beyond them), replacements {position, value, ...}, the plug-in's message.
  defaults = {T, [2 3 4], a, k, "cpu", 8};
  usage = ["Must have four or five input argument: (transform4x4, [sizex, sizey, sizez], radius, k, " ...
           "[, 'cuda' | 'gpu',[ abscissas]]"];
  kind = "Input must be real, full, and nonstring";
  abscissas = "abscissas must be a number or a 2D matrix containing abscissas and weights.";
  noPoint = "The given grid must have at least one data point";
  tooMany = "The given grid must have at most 2147483647 data points";
  sizeRange = "Size information (argument 2) must hold finite values within the int range.";
  below = "The rule order (argument 6) must be at least 1.";
  assertion = @(file, line, condition) sprintf("ERROR: assertion failure in %s at line %d\n       condition failed: (%s).\n\n", file, line, condition);
  bad = {
    1, 3, {}, usage
    1, 7, {}, usage
    0, 4, {}, "Must have one output arguments"
    1, 4, {1, complex(T, T)}, kind
    1, 4, {1, sparse(T)}, kind
    1, 4, {1, "identity"}, kind
    1, 4, {3, []}, "radius (argument 3) must not be empty."
    1, 4, {4, zeros(1, 0)}, "k (argument 4) must not be empty."
    1, 6, {6, [1; 2; 3]}, abscissas
    1, 6, {6, [1 2 3], 5, "gpu"}, abscissas
    1, 6, {6, NaN}, "The rule order (argument 6) must be a finite number within the int range."
    1, 6, {6, sparse([-1 1; 1 1])}, "Argument 6 must be a full double array."
    1, 5, {5, 1}, "Input 5 must be a character string and either be 'cuda' or 'cpu'"
    1, 5, {5, "gpu"}, "Input 5 must either be 'cuda' or 'cpu'"
    1, 5, {5, "CUDA"}, "Input 5 must either be 'cuda' or 'cpu'"
    1, 4, {2, [2 3]}, "Size information (argument 2) must be three dimensional."
    1, 4, {1, ones(3, 5)}, "Size information (argument 1) must contain sixteen values."
    1, 4, {1, single(T)}, "Argument 1 must be a full double array."
    1, 4, {2, int32([2 3 4])}, "Argument 2 must be a full double array."
    1, 4, {2, sparse([2 3 4])}, "Argument 2 must be a full double array."
    1, 4, {2, complex([2 3 4], [0 0 1])}, "Argument 2 must be real."
    1, 4, {1, [T(:, 1:3) [0; 0; 0; NaN]]}, "Argument 1 must hold finite values."
    1, 6, {6, [-1 1; 1 1] + 1i}, "Argument 6 must be real."
    1, 6, {6, [NaN 2]}, "Argument 6 must hold finite values."
    1, 4, {2, [2 0 4]}, noPoint
    1, 4, {2, [0.5 2 2]}, noPoint
    1, 4, {2, [-1 -2 3]}, noPoint
    1, 4, {2, [2 NaN 4]}, sizeRange
    1, 4, {2, [Inf 3 4]}, sizeRange
    1, 4, {2, [65536 65536 1]}, tooMany
    1, 4, {2, [2097152 2097152 4194304]}, tooMany
    1, 6, {6, 0.9}, below
    1, 6, {6, zeros(0, 2)}, below
    1, 6, {5, "cuda", 6, 0}, assertion("src/FastNearfield/IntegratorCuda", 16, "order>0")
    1, 6, {5, "cudadp", 6, 513}, assertion("src/FastNearfield/IntegratorCuda", 16, "order<=512")
    1, 6, {5, "cuda", 6, zeros(0, 2)}, assertion("src/FastNearfield/RectangularPistonCuda", 103, "N <= 512 && N>0")
    1, 6, {5, "cudadp", 6, 0.001 * ones(513, 2)}, assertion("src/FastNearfield/RectangularPistonCuda.dp", 112, "N <= 512 && N>0")
    % The CPU builds a rule of order n in n^2 steps: 1e6 would take hours.
    1, 6, {6, 10001}, "The rule order (argument 6) must be at most 10000 on the CPU."
    1, 6, {6, 1e6}, "The rule order (argument 6) must be at most 10000 on the CPU."
  };
  % Every scalar as text, logical, function handle, cell, struct, complex,
  % sparse, empty, NaN and Inf.
  orderRange = "The rule order (argument 6) must be a finite number within the int range.";
  bad = [bad; qvtest_bad_scalars(6, {"radius", 3, "", "", ""; "k", 4, "", "", ""
                                     "The rule order", 6, orderRange, abscissas, ""})];
  for i = 1:rows(bad)
    qvtest_refuses("QvDiscField", bad{i, 1}, qvtest_args(defaults, bad{i, 2}, bad{i, 3}), bad{i, 4});
  end

  % And the plug-in still computes.
  args = {T, [3 2 2], a, k, "cuda", 64};
  qvtest_close(qvtest_call("QvDiscField", 1, args), qvtest_field("QvDiscField", args), ref, 1e-5);
end
