function f = qvtest_field(name, args)
  % The result of f = NAME(ARGS{:}), which must be a complex double array;
  % [] after a failure, which is reported with the call.
  global qvtest_checks
  qvtest_checks++;
  try
    f = feval(name, args{:});
  catch err
    qvtest_fail(sprintf("%s\n  came back: error: %s", qvtest_call(name, 1, args), err.message));
    f = [];
    return;
  end
  if !(isa(f, "double") && iscomplex(f))
    qvtest_fail(sprintf("%s\n  came back: a %s array, not complex double", qvtest_call(name, 1, args), class(f)));
  end
end
