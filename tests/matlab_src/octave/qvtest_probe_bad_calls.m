function qvtest_probe_bad_calls(name)
  % The bad calls of the precision-probe plug-in NAME: results asked for,
  % number of arguments, replacements {position, value}, the message. The
  % sine and cosine probes want two results and a column, the square-root
  % probes one result and any shape.
  trig = !isempty(strfind(name, "Trig"));
  if trig
    results = 2;
    count = "Must have two output argument.";
  else
    results = 1;
    count = "Must have one output argument.";
  end
  one = "Must have one input argument.";
  kind = "Input must be real, full, and nonstring";
  notDouble = "Argument 1 must be a full double array.";
  bad = {
    results, 0, {}, one
    results, 2, {}, one
    3 - results, 2, {}, one
    3 - results, 1, {}, count
    0, 1, {}, count
    3 - results, 1, {1, "text"}, count
    results, 1, {1, complex([1 2 3 4 5], [0 0 0 0 1])}, kind
    results, 1, {1, sparse([1; 0; 2])}, kind
    results, 1, {1, "4"}, kind
    results, 1, {1, single([1; 4])}, notDouble
    results, 1, {1, int32([4; 9])}, notDouble
    results, 1, {1, [true; false]}, notDouble
  };
  if trig
    notColumn = "N dimension of input vector must be 1, maybe transpose the vector?";
    bad = [bad; {results, 1, {1, [1 2 3 4 5]}, notColumn; results, 1, {1, zeros(0, 0)}, notColumn}];
  end
  defaults = {[0.5; 1; 2]};
  for i = 1:rows(bad)
    qvtest_refuses(name, bad{i, 1}, qvtest_args(defaults, bad{i, 2}, bad{i, 3}), bad{i, 4});
  end
end
