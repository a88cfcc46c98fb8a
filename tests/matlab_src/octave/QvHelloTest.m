function QvHelloTest()
  % QvHello in Octave: its printed lines, one fixed matrix per result, any
  % arguments accepted and none read.
  greeting = @(nrhs, nlhs) sprintf(["QvHello: Compiled on Dec  8 2010 09:40:10\n" ...
                                    "The number of input arguments is %d\n" ...
                                    "The number of output arguments is %d\n" ...
                                    "The answer is 42.\n"], nrhs, nlhs);
  printed = evalc("[a, b] = QvHello(1, 'x', sparse(3));");
  qvtest_check(strcmp(printed, greeting(3, 2)), ["[a, b] = QvHello(1, 'x', sparse(3)) printed:\n" printed]);
  qvtest_close("[a, b] = QvHello(1, 'x', sparse(3)): a", a, [42 1; 1 21], 0);
  qvtest_close("[a, b] = QvHello(1, 'x', sparse(3)): b", b, [42 0.5; 2 21], 0);
  printed = evalc("QvHello();");
  qvtest_check(strcmp(printed, greeting(0, 0)), ["QvHello() printed:\n" printed]);
end
