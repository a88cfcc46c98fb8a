function QvPanelBasicTest()
  % QvPanelBasic in Octave: the focused and the unfocused field against the
  % surface integral and against QvPanelField on the same grid, and the bad
  % calls.
  l = 0.4; s = 0.3; k = 6; pitch = 0.5;
  % An 8 x 4 x 2 grid of steps 0.25, 0.25, 0.5 from the origin; 2 x 3 elements.
  defaults = {[8 4 2], [0.25 0.25 0.5], [0.25 0.25 1.5], 2, 3, pitch, pitch, l, s, k};
  % The same call as QvPanelField: the merge on the CPU, the element on the GPU.
  asField = @(focus) QvPanelField(diag([0.25 0.25 0.5 1]), [8 4 2], focus, 2, 3, pitch, pitch, l, s, k, "cpu", "cuda");
  % The surface integral on the plane z = 0.5 (on z = 0 it is singular).
  [ix, iy] = ndgrid(0:7, 0:3);
  P = [0.25 * ix(:) 0.25 * iy(:) 0.5 * ones(32, 1)]';
  E = qvref_panel(l, s, k, P, 2, 3, pitch, pitch);
  ref = @(terms) reshape(E * terms(:), [8 4]);
  tol = 5e-6;

  % Focused on (0.25, 0.25, 1.5).
  args = defaults;
  focused = qvtest_field("QvPanelBasic", args);
  qvtest_close(qvtest_call("QvPanelBasic", 1, args), focused, asField([0.25 0.25 1.5]), 0);
  if isequal(size(focused), [8 4 2])
    % Every element's field at the focus turned to the real axis.
    atFocus = qvref_panel(l, s, k, [0.25; 0.25; 1.5], 2, 3, pitch, pitch);
    qvtest_close([qvtest_call("QvPanelBasic", 1, args) " at z = 0.5"], focused(:, :, 2), ...
                 ref(conj(atFocus) ./ abs(atFocus)), tol);
  end

  % fz below -0.5: no focus, every phase term 1.
  args = qvtest_args(defaults, 10, {3, [0 0 -1]});
  unfocused = qvtest_field("QvPanelBasic", args);
  qvtest_close(qvtest_call("QvPanelBasic", 1, args), unfocused, asField([]), 0);
  if isequal(size(unfocused), [8 4 2])
    qvtest_close([qvtest_call("QvPanelBasic", 1, args) " at z = 0.5"], unfocused(:, :, 2), ref(ones(1, 6)), tol);
  end

  % The bad calls: results asked for, number of arguments (the defaults, 0
  % beyond them), replacements {position, value, ...}, the plug-in's message.
  usage = "Must have ten input argument\n( sizes, spacing, focus, elemx, elemy, dx, dy, l, s, k)";
  bad = {
    1, 9, {}, usage
    1, 11, {}, usage
    0, 10, {}, "Must have one output arguments"
    2, 10, {}, "Must have one output arguments"
    1, 10, {1, [8 4]}, "Sizes (argument 1) must hold three values."
    1, 10, {2, [1 1 1 1]}, "Spacing (argument 2) must hold three values."
    1, 10, {2, "abc"}, "Argument 2 must be a full double array."
    1, 10, {1, [8 4 2] + 1i}, "Argument 1 must be real."
    1, 10, {2, [0.25 0.25 0.5] + 1i}, "Argument 2 must be real."
    1, 10, {3, [0.25 0.25 1.5] + 1i}, "Argument 3 must be real."
    1, 10, {2, [0.25 0.25 NaN]}, "Argument 2 must hold finite values."
    1, 10, {2, [0.25 0.25 Inf]}, "Argument 2 must hold finite values."
    1, 10, {3, [NaN 0.25 1.5]}, "Argument 3 must hold finite values."
    1, 10, {3, [0.25 0.25 Inf]}, "Argument 3 must hold finite values."
    1, 10, {5, NaN}, "Element counts (arguments 4 and 5) must be finite and not negative."
    1, 10, {3, []}, "Focus (argument 3) must hold three values."
    1, 10, {1, [8 4 0]}, "The given grid must have at least one data point"
    1, 10, {1, [8 4 3e9]}, "Size information (argument 1) must hold finite values within the int range."
  };
  % Every scalar as text, logical, function handle, cell, struct, complex,
  % sparse, empty, NaN and Inf (counts not finite refused as counts).
  counts = "Element counts (arguments 4 and 5) must be finite and not negative.";
  bad = [bad; qvtest_bad_scalars(10, {"elemx", 4, counts, "", ""; "elemy", 5, counts, "", ""; "dx", 6, "", "", ""
                                      "dy", 7, "", "", ""; "l", 8, "", "", ""; "s", 9, "", "", ""; "k", 10, "", "", ""})];
  for i = 1:rows(bad)
    qvtest_refuses("QvPanelBasic", bad{i, 1}, qvtest_args(defaults, bad{i, 2}, bad{i, 3}), bad{i, 4});
  end

  % And the plug-in still computes.
  qvtest_close("after the bad calls", QvPanelBasic(defaults{:}), focused, 0);
end
