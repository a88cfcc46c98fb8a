function qvtest_run(name)
  % Runs the checks of the plug-in NAME (the script NAME + "Test" of this
  % folder) and ends Octave: status 0 when every check passed, 1 otherwise.
  global qvtest_checks qvtest_failures
  qvtest_checks = 0;
  qvtest_failures = 0;
  script = [name "Test"];
  if exist(name, "file") != 3
    printf("FAIL: the plug-in %s.mex is not on the path\n", name);
    exit(1);
  end
  if exist(script, "file") != 2
    printf("FAIL: the plug-in %s has no script %s.m in tests/matlab_src/octave\n", name, script);
    exit(1);
  end
  try
    feval(script);
  catch err
    qvtest_fail(sprintf("%s stopped: %s", script, err.message));
  end
  printf("%s: %d checks, %d failed\n", script, qvtest_checks, qvtest_failures);
  exit(qvtest_failures > 0);
end
