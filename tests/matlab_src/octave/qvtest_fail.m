function qvtest_fail(text)
  % Records a failed check and prints what it was.
  global qvtest_failures
  qvtest_failures++;
  printf("FAIL: %s\n", text);
end
