function qvtest_flat_session(what, call, n)
  % A long session: after a warm-up, N more calls of CALL (a function handle
  % with one result; what it prints is held back) keep the process's mappings
  % and virtual size flat. WHAT names the call in a failure report.
  evalc("for i = 1:100, result = call(); end");
  before = address_space();
  evalc("for i = 1:n, result = call(); end");
  after = address_space();
  qvtest_check(after(1) <= before(1) + 8, sprintf("%d calls of %s\n  mappings grew from %d to %d", ...
                                                  n, what, before(1), after(1)));
  qvtest_check(after(2) <= before(2) + 4096, sprintf("%d calls of %s\n  virtual size grew from %d kB to %d kB", ...
                                                     n, what, before(2), after(2)));
end

function a = address_space()
  % The lines of /proc/self/maps and the virtual size in kB.
  maps = numel(strfind(fileread("/proc/self/maps"), "\n"));
  vm = regexp(fileread("/proc/self/status"), 'VmSize:\s*(\d+)', "tokens", "once");
  a = [maps str2double(vm{1})];
end
