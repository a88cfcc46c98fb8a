function args = qvtest_args(defaults, nrhs, change)
  % The first NRHS of the DEFAULTS (0 beyond them) with the replacements
  % CHANGE = {position, value, position, value, ...}.
  args = [defaults(1:min(nrhs, end)) num2cell(zeros(1, nrhs - numel(defaults)))];
  for j = 1:2:numel(change)
    args{change{j}} = change{j + 1};
  end
end
