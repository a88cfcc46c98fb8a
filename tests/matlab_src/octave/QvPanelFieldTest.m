function QvPanelFieldTest()
  % QvPanelField in Octave: one unfocused element and a phased 3 x 2 array in
  % every mode against the surface integral, the focus forms, a focal point,
  % the printed lines, and the bad calls.
  l = 0.4; s = 0.3; k = 6; pitch = 0.5;
  % A 4 x 4 x 2 grid of steps 0.25, 0.25, 0.5 from (-0.5, -0.5, 1): the
  % pitch is two grid steps (grid point [ix iy iz 1] * T).
  T = diag([0.25 0.25 0.5 1]);
  T(4, 1:3) = [-0.5 -0.5 1];
  [ix, iy, iz] = ndgrid(0:3, 0:3, 0:1);
  P = ([ix(:) iy(:) iz(:) ones(32, 1)] * T)(:, 1:3)';
  % The element fields of 1 x 1, 2 x 2, 3 x 1 and 3 x 2 elements.
  for e = {[1 1], [2 2], [3 1], [3 2]}
    E{e{1}(1), e{1}(2)} = qvref_panel(l, s, k, P, e{1}(1), e{1}(2), pitch, pitch);
  end
  ref = @(ex, ey, terms) reshape(E{ex, ey} * terms(:), [4 4 2]);
  defaults = {T, [4 4 2], [], 2, 2, pitch, pitch, l, s, k};
  % The element field and the merge in single precision, the element with
  % a 10-point rule.
  tol = 5e-6;

  % mode1 places the merge, mode2 (default mode1) the element field: every
  % combination computes the same field. One element, unfocused, is the
  % piston centred at (dx/2, dy/2, 0); complex phase terms of 3 x 2 elements
  % weight the shifted pistons.
  terms = [0.5-0.2i -0.7+0.1i 0.3+0.9i 1 -0.4-0.6i 0.2+0.8i];
  one = ref(1, 1, 1);
  phased = ref(3, 2, terms);
  for modes = {{}, {"cuda"}, {"cpu"}, {"cpu", "cuda"}, {"cuda", "cpu"}}
    args = [qvtest_args(defaults, 10, {4, 1, 5, 1}) modes{1}];
    qvtest_close(qvtest_call("QvPanelField", 1, args), qvtest_field("QvPanelField", args), one, tol);
    args = [qvtest_args(defaults, 10, {3, reshape(terms, 3, 2), 4, 3}) modes{1}];
    qvtest_close(qvtest_call("QvPanelField", 1, args), qvtest_field("QvPanelField", args), phased, tol);
  end

  % The focus forms that mean the same give the same field: 2N values
  % [1 0 1 0 ...] are no focus, N complex terms with imaginary parts 0 the N
  % real ones.
  none = QvPanelField(defaults{:});
  qvtest_close("2 x 2 elements, no focus", none, ref(2, 2, ones(1, 4)), tol);
  qvtest_close("phase terms [1 0 1 0 1 0 1 0]", QvPanelField(qvtest_args(defaults, 10, {3, [1 0 1 0 1 0 1 0]}){:}), none, 0);
  real4 = QvPanelField(qvtest_args(defaults, 10, {3, [0.5 -1 2 0.25]}){:});
  qvtest_close("real phase terms [0.5 -1 2 0.25]", real4, ref(2, 2, [0.5 -1 2 0.25]), tol);
  qvtest_close("complex phase terms with imaginary parts 0", ...
               QvPanelField(qvtest_args(defaults, 10, {3, complex([0.5 2; -1 0.25], 0)}){:}), real4, 0);
  % Pairs (real, imaginary) of 2N values.
  qvtest_close("phase terms as pairs", QvPanelField(qvtest_args(defaults, 10, {3, [0.5 0 0 1 -1 0 0 -2]}){:}), ...
               ref(2, 2, [0.5 1i -1 -2i]), tol);

  % Three values are a focal point, also for three elements: every element's
  % field at the focus is turned to the real axis (phase term conj(F) / |F|),
  % so that the elements add in phase there.
  f = [0.25 0 1.5];
  atFocus = qvref_panel(l, s, k, f', 3, 1, pitch, pitch);
  args = qvtest_args(defaults, 10, {3, f, 4, 3, 5, 1});
  focused = qvtest_field("QvPanelField", args);
  qvtest_close(qvtest_call("QvPanelField", 1, args), focused, ref(3, 1, conj(atFocus) ./ abs(atFocus)), tol);
  % The focus is grid point (3, 2, 1) (from 0): there the field is the sum of
  % the magnitudes.
  if isequal(size(focused), [4 4 2])
    qvtest_close("the focused field at the focus", focused(4, 3, 2), sum(abs(atFocus)), tol);
  end

  % No elements: the field is zero in every mode, also on a grid of one
  % column, narrower than the pitch.
  for modes = {{"cpu", "cpu"}, {"cuda", "cuda"}, {"cpu", "cuda"}}
    for sizes = {[4 4 2], [1 4 2]}
      args = [qvtest_args(defaults, 10, {2, sizes{1}, 3, f, 4, 0}) modes{1}];
      % A field of zeros comes back real: Octave drops imaginary parts of 0.
      try
        came = QvPanelField(args{:});
        qvtest_check(isequal(came, zeros(sizes{1})), [qvtest_call("QvPanelField", 1, args) "\n  came back: not zeros"]);
      catch err
        qvtest_fail(sprintf("%s\n  came back: error: %s", qvtest_call("QvPanelField", 1, args), err.message));
      end
    end
  end

  % The lines printed through the host: sizes, the focus values given, the element.
  printed = evalc("f = QvPanelField(T, [4 4 2], [1 0], 1, 1, pitch, pitch, l, s, k);");
  expected = ["sizes: 4.000000 4.000000 2.000000\n" ...
              "focus: 1.000000 0.000000 elem: 1 1 elem distances: 0.500000 0.500000\n" ...
              "l=0.400000, s=0.300000, k=6.000000\n"];
  qvtest_check(strcmp(printed, expected), sprintf("printed lines\n  came back: %s\n  expected:  %s", printed, expected));

  % The bad calls: results asked for, number of arguments (the defaults, 0
  % beyond them), replacements {position, value, ...}, the plug-in's message.
  usage = ["Must have ten or eleven input argument\n( ([4x4 transform], [sx, sy, sz], focus, elemx, elemy, " ...
           "dx, dy, l, s, k [, 'cuda' | 'cpu' [, 'cuda' | 'cpu']])"];
  counts = "Element counts (arguments 4 and 5) must be finite and not negative.";
  modeKind = "Input 10 must be a character string and either be 'cuda' or 'cpu'";
  modeText = "11th argument must be either 'cuda' or 'cpu'";
  assertion = @(file, line, condition) sprintf("ERROR: assertion failure in %s at line %d\n       condition failed: (%s).\n\n", ...
                                               file, line, condition);
  bad = {
    1, 9, {}, usage
    1, 13, {}, usage
    0, 10, {}, "Must have one output arguments"
    2, 10, {}, "Must have one output arguments"
    1, 10, {2, [4 4], 1, "x"}, "Size information (argument 2) must be three dimensional."
    1, 10, {2, int32([4 4 2])}, "Argument 2 must be a full double array."
    1, 10, {2, [4 4 2] + 1i}, "Argument 2 must be real."
    1, 10, {1, T + 1i}, "Argument 1 must be real."
    1, 10, {1, [T(:, 1:3) [0; 0; 0; NaN]]}, "Argument 1 must hold finite values."
    1, 10, {1, [T(:, 1:3) [0; 0; 0; Inf]]}, "Argument 1 must hold finite values."
    1, 10, {3, [0.25 NaN 1.5]}, "Argument 3 must hold finite values."
    1, 10, {3, [0.25 0.25 Inf]}, "Argument 3 must hold finite values."
    1, 10, {3, complex([0.25 0 1.5], [1 1 1])}, "Argument 3 must be real."
    1, 10, {3, "abc"}, "Argument 3 must be a full double array."
    1, 10, {4, NaN}, counts
    1, 10, {5, -1}, counts
    1, 10, {4, []}, "elemx (argument 4) must not be empty."
    1, 10, {6, sparse(0.5)}, "dx (argument 6) must be a real, full numeric value."
    1, 10, {10, "k"}, "k (argument 10) must be a real, full numeric value."
    1, 10, {1, ones(3, 5), 2, [0 0 0]}, "Size information (argument 1) must contain sixteen values."
    1, 10, {2, [4 0.5 2]}, "The given grid must have at least one data point"
    1, 10, {2, [4 NaN 2]}, "Size information (argument 2) must hold finite values within the int range."
    1, 11, {11, 1}, modeKind
    1, 11, {11, "gpu"}, modeText
    1, 12, {11, "cpu", 12, 1}, modeKind
    1, 12, {11, "cpu", 12, "CPU"}, modeText
    1, 10, {3, [1 2 3 4 5]}, "Invalid focus setting, wrong dimensions encountered."
    % The array's own checks: the pitch a whole number of grid steps, not 0,
    % and the GPU merge's tile.
    1, 10, {6, 0.3}, assertion("src/FastNearfield/RectilinearTransducerArray", 153, "std::fabs(superx - isuperx) < 1e-5")
    1, 10, {7, 0}, assertion("src/FastNearfield/RectilinearTransducerArray", 156, "grid.dimy() <= 1 || isupery > 0")
    1, 10, {4, 21, 5, 21, 6, 0.25, 7, 0.25}, ...
          assertion("src/FastNearfield/RectilinearTransducerArrayCuda", 1361, ...
                    "(ax + 16) * (ay + 16) <= 1296 (the shared tile holds arrays of at most 20 x 20 elements)")
  };
  % Every scalar as text, logical, function handle, cell, struct, complex,
  % sparse, empty, NaN and Inf (counts not finite refused as counts).
  bad = [bad; qvtest_bad_scalars(10, {"elemx", 4, counts, "", ""; "elemy", 5, counts, "", ""; "dx", 6, "", "", ""
                                      "dy", 7, "", "", ""; "l", 8, "", "", ""; "s", 9, "", "", ""; "k", 10, "", "", ""})];
  for i = 1:rows(bad)
    qvtest_refuses("QvPanelField", bad{i, 1}, qvtest_args(defaults, bad{i, 2}, bad{i, 3}), bad{i, 4});
  end

  % And the plug-in still computes.
  qvtest_close("after the bad calls", QvPanelField(defaults{:}), none, 0);
end
