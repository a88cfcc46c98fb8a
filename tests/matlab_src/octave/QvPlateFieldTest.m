function QvPlateFieldTest()
  % QvPlateField in Octave: every mode against the surface integral and the
  % closed far-axis value, the rule table, the info command, and the bad calls.
  l = 1; s = 2; k = 3;

  % A 4 x 3 x 2 grid across the piston's edges (grid point [ix iy iz 1] * T).
  T = diag([0.7 0.55 0.5 1]);
  T(4, 1:3) = [-1.3 -0.7 0.3];
  [ix, iy, iz] = ndgrid(0:3, 0:2, 0:1);
  P = ([ix(:) iy(:) iz(:) ones(24, 1)] * T)(:, 1:3)';
  near = reshape(qvref_plate_surface(l, s, k, P), [4 3 2]);
  % Three points on the axis at z = 100, 110, 120.
  Tfar = diag([0 0 10 1]);
  Tfar(4, 3) = 100;
  far = reshape(qvref_plate_far_axis(l, s, k, [100 110 120]), [1 1 3]);

  % mode, tolerance on the near grid (order 20), on the far axis (order 10)
  modes = {"cuda",   1e-6,  2e-3
           "cudadp", 1e-12, 1e-4
           "cpu",    1e-12, 1e-4
           "cpudp",  1e-12, 1e-4
           "cpusp",  1e-6,  2e-3};
  for i = 1:rows(modes)
    [mode, tolNear, tolFar] = modes{i, :};
    args = {T, [4 3 2], l, s, k, mode, 20};
    qvtest_close(qvtest_call("QvPlateField", 1, args), qvtest_field("QvPlateField", args), near, tolNear);
    args = {Tfar, [1 1 3], l, s, k, mode, 10};
    qvtest_close(qvtest_call("QvPlateField", 1, args), qvtest_field("QvPlateField", args), far, tolFar);
  end

  % Without mode and rule: "cuda" with order 10.
  args = {T, [4 3 2], l, s, k};
  qvtest_close(qvtest_call("QvPlateField", 1, args), qvtest_field("QvPlateField", args), ...
               QvPlateField(T, [4 3 2], l, s, k, "cuda", 10), 0);

  % A rule table (abscissas in column 1, weights in column 2) is the rule of
  % its rows: the 5-point table computes what order 5 computes.
  [x, w] = qvref_gauss_legendre(5);
  for mode = {"cpu", "cuda"}
    args = {T, [4 3 2], l, s, k, mode{1}, [x w]};
    qvtest_close(qvtest_call("QvPlateField", 1, args), qvtest_field("QvPlateField", args), ...
                 QvPlateField(T, [4 3 2], l, s, k, mode{1}, 5), 1e-6);
  end

  % Rules with end nodes (Gauss-Lobatto): over an edge (x = s/2) the node at
  % -1 falls on the 0 that splits the edge interval, a zero distance. In
  % every mode the 4-point table gives the field to its own accuracy (some
  % 2e-3 here), the 14-point one that of the mode, also across the grid.
  L = [[-1; -sqrt(1/5); sqrt(1/5); 1] [1/6; 5/6; 5/6; 1/6]];
  [lx, lw] = qvref_gauss_lobatto(14);
  Te = eye(4);
  Te(4, 1:3) = [1 0.2 0.4];
  edge = qvref_plate_surface(l, s, k, [1; 0.2; 0.4]);
  for i = 1:rows(modes)
    [mode, tolNear] = modes{i, 1:2};
    args = {Te, [1 1 1], l, s, k, mode, L};
    qvtest_close(qvtest_call("QvPlateField", 1, args), qvtest_field("QvPlateField", args), edge, 5e-3);
    args = {Te, [1 1 1], l, s, k, mode, [lx lw]};
    qvtest_close(qvtest_call("QvPlateField", 1, args), qvtest_field("QvPlateField", args), edge, max(tolNear, 1e-9));
    args = {T, [4 3 2], l, s, k, mode, [lx lw]};
    qvtest_close(qvtest_call("QvPlateField", 1, args), qvtest_field("QvPlateField", args), near, max(tolNear, 1e-9));
  end

  % The face plane z = 0 with the 64-point Gauss-Lobatto table: over a
  % corner or an edge's line a node falls on the foot of the point, where
  % that edge's integrand is infinite and its offset, its factor in the sum,
  % is 0. The corner (1, 0.75) of a 2 x 1.5 plate and the rows x = -2:0.5:2
  % at y = 0, 0.375, 0.75 give the polar surface integral in every mode, as
  % order 64 does, also at z = 1e-9 (where the field has moved by some kz);
  % a plate of zero width gives 0 (Octave returns the zeros as a real array).
  [gx, gw] = qvref_gauss_lobatto(64);
  Tc = eye(4);
  Tc(4, 1:3) = [1 0.75 0];
  Tr = diag([0.5 0.375 1 1]);
  Tr(4, 1:3) = [-2 0 0];
  Tz = Tr;
  Tz(4, 3) = 1e-9;
  [fx, fy] = ndgrid(-2:0.5:2, [0 0.375 0.75]);
  face = reshape(qvref_plate_face(1.5, 2, 2 * pi, [fx(:) fy(:)]'), [9 3]);
  corner = qvref_plate_face(1.5, 2, 2 * pi, [1; 0.75]);
  for i = 1:rows(modes)
    [mode, tolNear] = modes{i, 1:2};
    for rule = {[gx gw], 64}
      args = {Tc, [1 1 1], 1.5, 2, 2 * pi, mode, rule{1}};
      qvtest_close(qvtest_call("QvPlateField", 1, args), qvtest_field("QvPlateField", args), corner, tolNear);
      args = {Tr, [9 3 1], 1.5, 2, 2 * pi, mode, rule{1}};
      qvtest_close(qvtest_call("QvPlateField", 1, args), qvtest_field("QvPlateField", args), face, tolNear);
      args = {Tz, [9 3 1], 1.5, 2, 2 * pi, mode, rule{1}};
      qvtest_close(qvtest_call("QvPlateField", 1, args), qvtest_field("QvPlateField", args), face, max(tolNear, 1e-8));
    end
    f = QvPlateField(Tr, [9 3 1], 1.5, 0, 2 * pi, mode, [gx gw]);
    qvtest_check(isequal(f, zeros(9, 3)), sprintf("zero width, '%s': %s, not 0", mode, mat2str(f, 4)));
  end

  qvtest_plate_info("QvPlateField", "09:39:59");

  % A long session on the device gives back what each call allocated.
  qvtest_flat_session("QvPlateField on the device", @() QvPlateField(T, [4 3 2], l, s, k, "cuda", 10), 2000);

  % The bad calls: results asked for, number of arguments (the defaults, 0
  % beyond them), replacements {position, value, ...}, the plug-in's message.
  % Each ends in an Octave error, and Octave goes on to the next.
  defaults = {T, [4 3 2], l, s, k, "cpu", 4};
  usage = ["Must have five or six input arguments: ([4x4 transform], [sx, sy, sz], l, s, k, " ...
           "['cuda'|'cudadp'|'cpu'|'cpusp'|'cpudp'], [nabscissas])"];
  kind = "Input must be real, full, and nonstring";
  abscissas = "abscissas must be a number or a 2D matrix containing abscissas and weights.";
  orderRange = "The rule order (argument 7) must be a finite number within the int range.";
  orderBelowOne = "The rule order (argument 7) must be at least 1.";
  cpuBound = "The rule order (argument 7) must be at most 10000 on the CPU.";
  sizeRange = "Size information (argument 2) must hold finite values within the int range.";
  tooMany = "The given grid must have at most 2147483647 data points";
  noPoint = "The given grid must have at least one data point";
  modeText = "Input 5 must either be 'cuda' or 'cpu[sp,dp]'";
  bad = {
    1, 1, {1, "info"}, usage
    0, 1, {1, "INFO"}, usage
    1, 4, {}, usage
    1, 8, {1, "x"}, usage
    0, 5, {}, "Must have one output arguments"
    2, 7, {1, "x"}, "Must have one output arguments"
    1, 7, {1, complex(T, 0), 7, "bad rule"}, kind
    1, 5, {1, sparse(T)}, kind
    1, 5, {1, "identity"}, kind
    1, 7, {7, [1 2 3], 2, [1 2]}, abscissas
    1, 7, {7, []}, abscissas
    1, 7, {7, NaN}, orderRange
    1, 7, {7, 3e9}, orderRange
    1, 7, {7, single([-1 1; 1 1])}, "Argument 7 must be a full double array."
    1, 7, {7, sparse([-1 1; 1 1])}, "Argument 7 must be a full double array."
    1, 5, {3, []}, "l (argument 3) must not be empty."
    1, 7, {4, zeros(1, 0), 2, [1 2]}, "s (argument 4) must not be empty."
    1, 5, {5, []}, "k (argument 5) must not be empty."
    1, 5, {2, [2 3]}, "Size information (argument 2) must be three dimensional."
    1, 5, {2, [2 3; 4 5]}, "Size information (argument 2) must be three dimensional."
    1, 5, {2, int32([2 3 4])}, "Argument 2 must be a full double array."
    1, 5, {2, sparse([2 3 4])}, "Argument 2 must be a full double array."
    1, 5, {2, [4 3 2] + 1i}, "Argument 2 must be real."
    1, 5, {1, [T(:, 1:3) [0; 0; 0; NaN]]}, "Argument 1 must hold finite values."
    1, 5, {1, [T(:, 1:3) [0; 0; 0; Inf]]}, "Argument 1 must hold finite values."
    1, 7, {7, [-1 1; 1 1] + 1i}, "Argument 7 must be real."
    1, 7, {7, [-1 1; NaN 1]}, "Argument 7 must hold finite values."
    1, 7, {7, [-1 Inf]}, "Argument 7 must hold finite values."
    1, 5, {1, ones(3, 5), 2, [0 0 0]}, "Size information (argument 1) must contain sixteen values."
    1, 5, {1, single(T)}, "Argument 1 must be a full double array."
    1, 5, {1, sparse(T(:, 1:3))}, kind
    1, 5, {2, [2 NaN 4]}, sizeRange
    1, 5, {2, [Inf 3 4]}, sizeRange
    1, 5, {2, [2 3 2^31]}, sizeRange
    1, 5, {2, [2 -1e12 4]}, sizeRange
    1, 5, {2, [65536 65536 1]}, tooMany
    1, 6, {2, [2097152 2097152 4194304]}, tooMany
    1, 7, {2, [0.5 3 4], 6, "bad"}, noPoint
    1, 5, {2, [2 3 -4]}, noPoint
    1, 6, {6, 1}, "Input 5 must be a character string and either be 'cuda' or 'cpu'"
    1, 6, {6, "Cuda"}, modeText
    1, 7, {6, "gpu", 7, 0}, modeText
    1, 7, {7, 0.9}, orderBelowOne
    1, 7, {6, "cuda", 7, -3}, orderBelowOne
    1, 7, {6, "cudadp", 7, zeros(0, 2)}, orderBelowOne
    1, 7, {6, "cpusp", 7, zeros(0, 2)}, orderBelowOne
    % More rows than the device holds: the library's assertion.
    1, 7, {6, "cuda", 7, 0.001 * ones(513, 2)}, ...
          ["ERROR: assertion failure in src/FastNearfield/RectangularPiston2 at line 59\n" ...
           "       condition failed: (order <= 512 && order > 0).\n\n"]
    % The CPU builds a rule of order n in n^2 steps: 1e6 would take hours.
    1, 7, {7, 10001}, cpuBound
    1, 7, {6, "cpusp", 7, 1e6}, cpuBound
  };
  % Every scalar as text, logical, function handle, cell, struct, complex,
  % sparse, empty, NaN and Inf.
  bad = [bad; qvtest_bad_scalars(7, {"l", 3, "", "", ""; "s", 4, "", "", ""; "k", 5, "", "", ""
                                     "The rule order", 7, orderRange, abscissas, ""})];
  for i = 1:rows(bad)
    qvtest_refuses("QvPlateField", bad{i, 1}, qvtest_args(defaults, bad{i, 2}, bad{i, 3}), bad{i, 4});
  end

  % And the plug-in still computes, with scalars of any numeric class.
  args = {T, [4 3 2], l, s, k, "cpu", 20};
  qvtest_close(qvtest_call("QvPlateField", 1, args), qvtest_field("QvPlateField", args), near, 1e-12);
  args = {T, [4 3 2], single(l), int8(s), uint16(k), "cpu", int32(20)};
  qvtest_close(qvtest_call("QvPlateField", 1, args), qvtest_field("QvPlateField", args), near, 1e-12);
end
