function qvtest_check(ok, text)
  % One check: prints TEXT as the failure unless OK.
  global qvtest_checks
  qvtest_checks++;
  if !ok
    qvtest_fail(text);
  end
end
