function QvPlatePointsTest()
  % QvPlatePoints in Octave: both GPU modes against the surface integral and
  % the closed far-axis value, the info command, and the bad calls.
  l = 1; s = 2; k = 3;

  % One point per column: on the axis, over an edge, beyond a corner, off to
  % the side, far; then three far points on the axis.
  P = [0.0 0.0 0.5; 1.0 0.2 0.4; -1.3 0.8 1.1; 0.3 -2.0 0.7; 0.5 0.5 20.0]';
  near = qvref_plate_surface(l, s, k, P);
  z = [100; 110; 120];
  far = qvref_plate_far_axis(l, s, k, z);

  % Both modes compute in single precision.
  for mode = {"cuda", "cudadp"}
    args = {P, "ignored", l, s, k, mode{1}, 20};
    qvtest_close(qvtest_call("QvPlatePoints", 1, args), qvtest_field("QvPlatePoints", args), near, 1e-6);
    args = {[zeros(2, 3); z'], [], l, s, k, mode{1}, 10};
    qvtest_close(qvtest_call("QvPlatePoints", 1, args), qvtest_field("QvPlatePoints", args), far, 2e-3);
  end
  % Rules with end nodes (Gauss-Lobatto): over an edge (x = s/2) the node at
  % -1 falls on the 0 that splits the edge interval, a zero distance. The
  % 4-point table gives the field to its own accuracy (some 2e-3 here), the
  % 14-point one to single precision, also over a corner.
  L = [[-1; -sqrt(1/5); sqrt(1/5); 1] [1/6; 5/6; 5/6; 1/6]];
  [lx, lw] = qvref_gauss_lobatto(14);
  corner = [-1.0; -0.5; 0.3];
  for mode = {"cuda", "cudadp"}
    args = {P(:, 2), 0, l, s, k, mode{1}, L};
    qvtest_close(qvtest_call("QvPlatePoints", 1, args), qvtest_field("QvPlatePoints", args), near(2), 5e-3);
    args = {[P corner], 0, l, s, k, mode{1}, [lx lw]};
    qvtest_close(qvtest_call("QvPlatePoints", 1, args), qvtest_field("QvPlatePoints", args), ...
                 [near; qvref_plate_surface(l, s, k, corner)], 1e-6);
  end

  % The face plane z = 0 with the 64-point Gauss-Lobatto table: over a
  % corner or an edge's line a node falls on the foot of the point, where
  % that edge's integrand is infinite and its offset, its factor in the sum,
  % is 0. The corner (1, 0.75) of a 2 x 1.5 plate and the rows x = -2:0.5:2
  % at y = 0 and 0.75 give the polar surface integral in both modes, as order
  % 64 does; a plate of zero width gives 0 (a real array in Octave).
  [gx, gw] = qvref_gauss_lobatto(64);
  F = [[1; 0.75; 0] [-2:0.5:2; zeros(2, 9)] [-2:0.5:2; 0.75 * ones(1, 9); zeros(1, 9)]];
  face = qvref_plate_face(1.5, 2, 2 * pi, F);
  for mode = {"cuda", "cudadp"}
    for rule = {[gx gw], 64}
      args = {F, 0, 1.5, 2, 2 * pi, mode{1}, rule{1}};
      qvtest_close(qvtest_call("QvPlatePoints", 1, args), qvtest_field("QvPlatePoints", args), face, 1e-6);
    end
    f = QvPlatePoints(F, 0, 1.5, 0, 2 * pi, mode{1}, [gx gw]);
    qvtest_check(isequal(f, zeros(19, 1)), sprintf("zero width, '%s': %s, not 0", mode{1}, mat2str(f, 4)));
  end

  % Without mode and rule: "cuda" with order 10.
  args = {P, 0, l, s, k};
  qvtest_close(qvtest_call("QvPlatePoints", 1, args), qvtest_field("QvPlatePoints", args), ...
               QvPlatePoints(P, 0, l, s, k, "cuda", 10), 0);

  qvtest_plate_info("QvPlatePoints", "09:40:04");

  % The bad calls: results asked for, number of arguments (the defaults, 0
  % beyond them), replacements {position, value, ...}, the plug-in's message.
  % Each ends in an Octave error, and Octave goes on to the next.
  defaults = {P, "never read", l, s, k, "cuda", 10};
  usage = ["Must have five or six input arguments: ([list of points], ignored, l, s, k, " ...
           "['cuda'|'cudadp'|'cpu'|'cpusp'|'cpudp'], [nabscissas])"];
  kind = "Input must be real, full, and nonstring";
  noPoint = "The given grid must have at least one data point";
  noCpu = "CPU version not implemented, yet.";
  bad = {
    1, 1, {1, "info"}, usage
    1, 8, {}, usage
    0, 7, {}, "Must have one output arguments"
    1, 5, {1, complex([1; 2; 3], [0; 0; 1])}, kind
    1, 5, {1, sparse(P)}, kind
    1, 5, {1, "points"}, kind
    1, 7, {7, [1 2 3], 1, [1; 2]}, "abscissas must be a number or a 2D matrix containing abscissas and weights."
    1, 7, {7, sparse([-1 1; 1 1])}, "Argument 7 must be a full double array."
    1, 5, {3, []}, "l (argument 3) must not be empty."
    1, 5, {4, []}, "s (argument 4) must not be empty."
    1, 7, {5, zeros(0, 3), 1, [1 2]}, "k (argument 5) must not be empty."
    1, 5, {1, [1 2; 3 4]}, "Points (argument 1) must have dimension of three."
    1, 5, {1, single([1; 2; 3])}, "Argument 1 must be a full double array."
    1, 7, {1, zeros(3, 0), 6, "x"}, noPoint
    1, 6, {6, "CUDA"}, "Input 5 must either be 'cuda' or 'cpu[sp,dp]'"
    1, 7, {7, 0}, "The rule order (argument 7) must be at least 1."
    1, 6, {6, "cpu"}, noCpu
    1, 7, {6, "cpudp"}, noCpu
    1, 7, {6, "cpusp", 7, 0}, "The rule order (argument 7) must be at least 1."
  };
  % Every scalar as text, logical, function handle, cell, struct, complex,
  % sparse, empty, NaN and Inf.
  orderRange = "The rule order (argument 7) must be a finite number within the int range.";
  abscissas = "abscissas must be a number or a 2D matrix containing abscissas and weights.";
  bad = [bad; qvtest_bad_scalars(7, {"l", 3, "", "", ""; "s", 4, "", "", ""; "k", 5, "", "", ""
                                     "The rule order", 7, orderRange, abscissas, ""})];
  for i = 1:rows(bad)
    qvtest_refuses("QvPlatePoints", bad{i, 1}, qvtest_args(defaults, bad{i, 2}, bad{i, 3}), bad{i, 4});
  end

  % And the plug-in still computes.
  args = {P, 0, l, s, k, "cuda", 20};
  qvtest_close(qvtest_call("QvPlatePoints", 1, args), qvtest_field("QvPlatePoints", args), near, 1e-6);
end
