function qvtest_plate_info(name, compiled)
  % NAME('info') of the rectangular piston plug-ins prints its build stamp
  % (time COMPILED) and the three version lines, and returns nothing.
  call = [name "('info')"];
  try
    printed = evalc(call);
  catch err
    printed = ["error: " err.message];
  end
  expected = ["Compiled on Dec  8 2010 " compiled "\n" ...
              "mercurial id:       $Id: version,v 3fdb06e117ab 2010/08/29 05:14:23 quillon $\n" ...
              "mercurial datae:    $Date: 2010/08/29 05:14:23 $\n" ...
              "mercurial revision: $Revision: 3fdb06e117ab $\n"];
  qvtest_check(strcmp(printed, expected), sprintf("%s\n  came back: %s\n  expected:  %s", call, printed, expected));
end
