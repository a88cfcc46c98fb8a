function bad = qvtest_bad_scalars(nrhs, scalars)
  % The bad calls of scalar arguments, as rows of a bad-call table (one
  % result asked for, NRHS arguments, the replacement, the message): each
  % scalar in its place as text, logical, function handle, cell, struct,
  % complex, sparse, empty, NaN and Inf. SCALARS has one row per argument:
  % its name, its position and, optionally, where the plug-in tests the
  % argument before its scalar reader, its own messages for a value that is
  % not finite, an empty one and one that is not numeric ("" for the
  % reader's: "<name> (argument <position>) must be finite.", "... must not
  % be empty." and "... must be a real, full numeric value.").
  values = {"a", true, @sin, {1}, struct("a", 1), complex(3, 1), sparse(3), [], NaN, Inf};
  % 1 not numeric, 2 complex or sparse, 3 empty, 4 not finite
  kinds = [1 1 1 1 1 2 2 3 4 4];
  bad = cell(0, 4);
  for i = 1:rows(scalars)
    prefix = sprintf("%s (argument %d) must ", scalars{i, 1}, scalars{i, 2});
    real = [prefix "be a real, full numeric value."];
    messages = {real, real, [prefix "not be empty."], [prefix "be finite."]};
    for m = 3:columns(scalars)
      if !isempty(scalars{i, m})
        messages{[4 3 1](m - 2)} = scalars{i, m};
      end
    end
    for v = 1:numel(values)
      bad(end + 1, :) = {1, nrhs, {scalars{i, 2}, values{v}}, messages{kinds(v)}};
    end
  end
end
