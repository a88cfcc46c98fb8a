function QvPanelFoldTest()
  % QvPanelFold in Octave: both modes against their sums written here, one
  % element and zero offsets, the shapes of the result, and the bad calls.
  % A 9 x 8 x 2 complex element field without symmetry, 3 x 2 phase terms,
  % offsets 2 and 3: a 5 x 5 x 2 result.
  n = 0:143;
  data = reshape(complex(cos(0.37 * n) + 0.01 * n, sin(0.23 * n .^ 2) - 0.5), [9 8 2]);
  [ti, tj] = ndgrid(0:2, 0:1);
  terms = complex(0.3 * ti - 0.5, 0.2 + 0.4 * tj - 0.1 * ti);
  offx = 2; offy = 3;
  defaults = {data, terms, 3, 2, offx, offy, "cpu"};

  % "cpu" sums data(x + i offx, y + j offy, z) and "cuda" data(|x - i offx|,
  % |y - j offy|, z), each times term (i, j) (indices from 0).
  cpu = zeros(5, 5, 2);
  cuda = zeros(5, 5, 2);
  [x, y] = ndgrid(0:4, 0:4);
  for j = 0:1
    for i = 0:2
      for z = 1:2
        plane = data(:, :, z);
        cpu(:, :, z) += terms(i + 1, j + 1) * plane(sub2ind([9 8], x + i * offx + 1, y + j * offy + 1));
        cuda(:, :, z) += terms(i + 1, j + 1) * plane(sub2ind([9 8], abs(x - i * offx) + 1, abs(y - j * offy) + 1));
      end
    end
  end
  for mode = {"cpu", cpu; "cuda", cuda}'
    args = qvtest_args(defaults, 7, {7, mode{1}});
    qvtest_close(qvtest_call("QvPanelFold", 1, args), qvtest_field("QvPanelFold", args), mode{2}, 1e-6);
  end

  % One element with term 1 returns the data, narrowed to single precision;
  % a real two-dimensional field gives a two-dimensional result (Octave
  % narrows the complex result of imaginary parts 0 to a real one). Of four
  % dimensions only the first d0 x d1 values count.
  field = reshape(0.1 * (0:11) .^ 2 - 1 / 3, 4, 3);
  deep = reshape(1:48, [4 3 2 2]);
  for mode = {"cpu", "cuda"}
    args = {field, 1, 1, 1, 0, 0, mode{1}};
    qvtest_close(qvtest_call("QvPanelFold", 1, args), folded(args), double(single(field)), 0);
    args = {deep, 1, 1, 1, 0, 0, mode{1}};
    qvtest_close(qvtest_call("QvPanelFold", 1, args), folded(args), deep(:, :, 1, 1), 0);
  end
  % Along an axis of one element the pitch does not enter the sum: "cuda"
  % computes what "cpu" does, whatever the pitch.
  for pitch = [300 1e6]
    for mode = {"cpu", "cuda"}
      args = {data, 0.6 - 0.8i, 1, 1, pitch, pitch, mode{1}};
      qvtest_close(qvtest_call("QvPanelFold", 1, args), folded(args), (0.6 - 0.8i) * data, 1e-6);
    end
  end
  % With zero offsets every element reads the same samples: the sum of the
  % terms times the data (on the CPU; the GPU merge wants a positive pitch).
  args = {data, terms(1:2, :), 2, 2, 0, 0, "cpu"};
  qvtest_close(qvtest_call("QvPanelFold", 1, args), qvtest_field("QvPanelFold", args), sum(terms(1:2, :)(:)) * data, 1e-6);

  % The bad calls: results asked for, number of arguments (the defaults, 0
  % beyond them), replacements {position, value, ...}, the plug-in's message.
  usage = "Must have ten or eleven input argument\n( data, phaseterms, sx, sy, offx, offy, 'cuda' | 'cpu'";
  offsets = "Offsets (arguments 5 and 6) must be finite and not negative.";
  tooSmall = "The data (argument 1) must be larger than the array: nx and ny must be at least 1.";
  bad = {
    1, 6, {}, usage
    1, 8, {}, usage
    0, 7, {}, "Must have one output arguments"
    2, 7, {}, "Must have one output arguments"
    1, 7, {1, sparse(eye(3))}, "Argument 1 must be a full double array."
    1, 7, {2, single([1 2])}, "Argument 2 must be a full double array."
    1, 7, {3, "x"}, "Argument 3 must be a full double array."
    1, 7, {4, []}, "Argument 4 must hold a value."
    1, 7, {3, 3e9}, "Element counts (arguments 3 and 4) must be finite numbers within the int range."
    1, 7, {6, -1}, offsets
    1, 7, {5, NaN}, offsets
    1, 7, {7, 1}, "Input 7 must be a character string and either be 'cuda' or 'cpu'"
    1, 7, {7, "gpu"}, "11th argument must be either 'cuda' or 'cpu'"
    1, 7, {3, 2}, "X size of array and phaseterms do not match"
    1, 7, {4, 3}, "Y size of array and phaseterms do not match"
    1, 7, {5, 5}, tooSmall
    1, 7, {6, 8}, tooSmall
    % The GPU merge holds at most 11 x 33 elements.
    1, 7, {1, ones(40, 3), 2, ones(12, 1), 3, 12, 4, 1, 5, 1, 7, "cuda"}, ...
          ["ERROR: assertion failure in src/FastNearfield/RectilinearTransducerArrayCuda at line 1227\n" ...
           "       condition failed: (ax <= 11 && ay <= 33 (the shared tile of mergeData3)).\n\n"]
    1, 7, {5, 0, 7, "cuda"}, ["ERROR: assertion failure in src/FastNearfield/RectilinearTransducerArrayCuda at line 1227\n" ...
                              "       condition failed: (aox > 0 && aoy > 0).\n\n"]
    % Without elements the result grows with the offsets: 40009 x 40008 x 2
    % values are beyond the int range of the merges.
    1, 7, {2, zeros(0, 0), 3, 0, 4, 0, 5, 40000, 6, 40000}, ...
          "The result (nx x ny x d2 values) must have at most 2147483647 values."
  };
  for i = 1:rows(bad)
    qvtest_refuses("QvPanelFold", bad{i, 1}, qvtest_args(defaults, bad{i, 2}, bad{i, 3}), bad{i, 4});
  end

  % And the plug-in still computes.
  qvtest_close("after the bad calls", QvPanelFold(defaults{:}), cpu, 1e-6);
end

function f = folded(args)
  % The result of QvPanelFold(ARGS{:}), real or complex; [] after a failure,
  % which is reported with the call.
  try
    f = QvPanelFold(args{:});
  catch err
    qvtest_fail(sprintf("%s\n  came back: error: %s", qvtest_call("QvPanelFold", 1, args), err.message));
    f = [];
  end
end
