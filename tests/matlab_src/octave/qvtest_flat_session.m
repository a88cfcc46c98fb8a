function qvtest_flat_session(what, call, n)
  % A long session: after a warm-up, N more calls of CALL (a function handle
  % with one result; what it prints is held back) keep the process's mappings
  % and virtual size flat. WHAT names the call in a failure report. The
  % printed text is held back a hundred calls at a time: evalc keeps all it
  % captures until it returns, and the space of a long capture would count
  % as growth.
  calls(call, 100);
  before = address_space();
  calls(call, n);
  after = address_space();
  qvtest_check(after(1) <= before(1) + 8, sprintf("%d calls of %s\n  mappings grew from %d to %d", ...
                                                  n, what, before(1), after(1)));
  qvtest_check(after(2) <= before(2) + 1024, sprintf("%d calls of %s\n  virtual size grew from %d kB to %d kB", ...
                                                     n, what, before(2), after(2)));
end

function calls(call, n)
  for done = 0:100:n - 1
    m = min(100, n - done);
    evalc("for i = 1:m, result = call(); end");
  end
end

function a = address_space()
  % The lines of /proc/self/maps and the virtual size in kB.
  maps = numel(strfind(fileread("/proc/self/maps"), "\n"));
  vm = regexp(fileread("/proc/self/status"), 'VmSize:\s*(\d+)', "tokens", "once");
  a = [maps str2double(vm{1})];
end
