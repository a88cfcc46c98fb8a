function QvSlabPropTest()
  % QvSlabProp in Octave: a plane wave against the closed form, every type
  % and attenuation against the transfer functions applied with Octave's own
  % FFT, the type texts, the spectrum put into the base workspace against
  % fft2, and the bad calls.
  N = 8; k = 6283.185307179586; dx = 0.3e-3; dz = 2e-3; z0 = 1e-3;
  z = z0 + dz * (0:1);
  [x, y] = ndgrid(0:N - 1);  % rows run along x, columns along y
  dk = 2 * pi / (N * dx);

  % A plane wave of (1, -2) periods over the plane, kr^2 = 5 dk^2 < k^2: the
  % pressure form gives N^2 e^(-i kz z) times the source; the restricted form
  % passes nothing, as kc^2 = 4.3 dk^2 at z0 and less further on.
  wave = exp(2i * pi * (x - 2 * y) / N);
  kz = sqrt(k^2 - 5 * dk^2);
  want = N^2 * wave .* reshape(exp(-1i * kz * z), 1, 1, 2);
  for type = {"P", "Pd", "Pa", "Pad"}
    args = {wave, [N N 2], [dx dx dz], k, z0, 0, type{1}};
    if any(type{1} == "a")
      % Called directly: Octave makes an all-zero complex result real.
      got = QvSlabProp(args{:});
      qvtest_check(isequal(size(got), [N N 2]) && max(abs(got(:))) < 1e-3, ...
                   sprintf("%s\n  came back: not 0, max %g", qvtest_call("QvSlabProp", 1, args), max(abs(got(:)))));
    else
      qvtest_close(qvtest_call("QvSlabProp", 1, args), qvtest_field("QvSlabProp", args), want, 1e-5);
    end
  end

  % Every mode, precision and attenuation on a plane with propagating and
  % evanescent parts: plane z is N^2 ifft2(fft2(source) .* H(z)), each plane
  % compared on its own scale.
  source = cos(0.7 * x + 0.3 * y.^2) + 1i * sin(0.2 * (x + N * y).^2);
  modes = {"P", "Pa", "V", "Va"};
  for m = 0:3
    for precision = {"", "d"}
      for alpha = [0 300]
        args = {source, [N N 2], [dx dx dz], k, [z0 5], [alpha 7], [modes{m + 1} precision{1}]};
        got = qvtest_field("QvSlabProp", args);
        if !isequal(size(got), [N N 2])
          if !isempty(got)  % an error is reported already
            qvtest_fail(sprintf("%s\n  came back with size %s", qvtest_call("QvSlabProp", 1, args), mat2str(size(got))));
          end
          continue;
        end
        for p = 1:2
          want = N^2 * ifft2(fft2(source) .* transfer(m, alpha, k, dx, N, z(p)));
          qvtest_close(sprintf("%s, plane %d", qvtest_call("QvSlabProp", 1, args), p), got(:, :, p), want, 1e-4);
        end
      end
    end
  end
  % A real source plane reads as imaginary parts 0.
  args = {real(source), [N N 2], [dx dx dz], k, z0, 0, "P"};
  qvtest_close(qvtest_call("QvSlabProp", 1, args), qvtest_field("QvSlabProp", args), ...
               QvSlabProp(complex(real(source), 0), [N N 2], [dx dx dz], k, z0, 0, "P"), 0);

  % The type texts: only P or V and a lower-case a choose the mode, any
  % other first character the restricted pressure; d selects the double
  % precision, which computes the same within single precision.
  call = @(varargin) QvSlabProp(source, [N N 2], [dx dx dz], k, z0, 0, varargin{:});
  same = {"PA", "P"; "Vx", "V"; "x", "Pa"; "d", "Pad"; "Vaxd", "Va"};
  for i = 1:rows(same)
    qvtest_close(sprintf("type '%s' as '%s'", same{i, :}), call(same{i, 1}), call(same{i, 2}), 0);
  end
  qvtest_close("no type as 'Pa'", call(), call("Pa"), 0);
  sp = call("Pa");
  dp = call("Pad");
  qvtest_check(!isequal(sp, dp), "types 'Pa' and 'Pad' compute the very same values");
  qvtest_close("type 'Pad' as 'Pa'", dp, sp, 1e-6);
  % The sizes and the wave number as the plug-in reads them.
  printed = evalc("f = call('P');");
  qvtest_check(!isempty(strfind(printed, "sx=8.000000, sy=8.000000, sz=2.000000, dx=0.000300, dy=0.000300, dz=0.002000k=6283.185307")), ...
               ["QvSlabProp printed: " printed]);

  % The spectrum of the source plane goes to the base workspace under the
  % given name, not to the caller's; without a name no variable appears.
  evalin("base", "clear spec");
  f = QvSlabProp(source, [N N 2], [dx dx dz], k, z0, 0, "P");
  qvtest_check(!evalin("base", "exist('spec', 'var')"), "QvSlabProp without a name made the variable spec");
  f = QvSlabProp(source, [N N 2], [dx dx dz], k, z0, 0, "P", "spec");
  qvtest_check(!exist("spec", "var"), "QvSlabProp put spec into the calling function's workspace");
  if evalin("base", "exist('spec', 'var')")
    spec = evalin("base", "spec");
    qvtest_check(isa(spec, "double") && iscomplex(spec), ["the workspace spectrum is a " class(spec) " array"]);
    qvtest_close("the workspace spectrum", spec, fft2(source), 1e-6);
    evalin("base", "clear spec");
    % The longest name MATLAB allows.
    name = ["s1_" repmat("x", 1, 60)];
    f = QvSlabProp(source, [N N 2], [dx dx dz], k, z0, 0, "P", name);
    qvtest_check(evalin("base", ["exist('" name "', 'var')"]), ["QvSlabProp made no variable " name]);
    evalin("base", ["clear " name]);
  else
    qvtest_fail("QvSlabProp with the name spec made no variable spec in the base workspace");
  end

  % The bad calls: results asked for, number of arguments (the defaults, 0
  % beyond them), replacements {position, value, ...}, the plug-in's message.
  defaults = {wave, [N N 2], [dx dx dz], k, z0, 0, "P", "spec"};
  usage = ["Must have four to six input argument: (complex) input field, 3d integer vector of sizes, " ...
           "3d double vector of distances, z0, wavenumber k, attenuation alpha, type [P|Pa|V|Va]"];
  sizes = "Sizes (argument 2) must be at least 1, and the base plane at most 2147483647 samples.";
  kind = "Input must be full, and nonstring";
  bad = {
    1, 5, {}, usage
    1, 9, {}, usage
    0, 6, {}, "Must have one output arguments"
    2, 6, {}, "Must have one output arguments"
    1, 6, {1, sparse(real(wave))}, kind
    1, 6, {1, "plane"}, kind
    1, 6, {1, single(wave)}, "First argument must be double precision."
    1, 6, {3, single([dx dx dz])}, "Third argument must be double precision."
    1, 6, {4, "k"}, "Fourth argument must be double precision."
    1, 7, {7, 1}, "sixth argument must be a variable name"
    1, 7, {7, ""}, "Fourth argument must have at least one character"
    1, 8, {8, 1}, "Sixth argument must be a variable name"
    1, 6, {3, [dx dx]}, "Third argument must hold three values: [dx, dy, dz]."
    1, 6, {3, sparse([dx dx dz])}, "Argument 3 must be a full double array."
    1, 6, {3, [1e-4 2e-4 1e-3]}, "Delta in x and y direction must match."
    1, 6, {2, [N N]}, "Second argument must hold three values: [sx, sy, sz]."
    1, 6, {2, "abc"}, "Argument 2 must be a full double array."
    1, 6, {2, [N N 2] + 1i}, "Argument 2 must be real."
    1, 6, {3, [dx dx dz] + 1i}, "Argument 3 must be real."
    1, 6, {2, [N N / 2 2]}, "Dimensions of first argument must match sizes given in second argument"
    1, 6, {1, wave(:, 1:N / 2), 2, [N N / 2 2]}, "input an output object must have a square base plane."
    1, 6, {2, [N N 0]}, sizes
    1, 6, {2, [N N NaN]}, sizes
    1, 6, {1, [], 2, [0 0 1]}, sizes
    1, 6, {5, []}, "z0 (argument 5) must not be empty."
    1, 6, {5, "z"}, "z0 (argument 5) must be a real, full numeric value."
    1, 6, {6, []}, "alpha (argument 6) must not be empty."
    % Distances below 0 or not finite give non-finite planes, or all-zero
    % ones in mode Va; so does a spacing that is not finite or not above 0.
    1, 6, {5, -1}, "z0 (argument 5) must not be negative."
    1, 6, {5, -1e-3}, "z0 (argument 5) must not be negative."
    1, 7, {3, [dx dx -dz], 7, "Vad"}, "dz (argument 3) must not be negative."
    1, 7, {3, [dx dx NaN], 7, "Vad"}, "dz (argument 3) must be finite."
    1, 6, {3, [dx dx Inf]}, "dz (argument 3) must be finite."
    1, 6, {3, [Inf Inf dz]}, "dx (argument 3) must be finite."
    1, 6, {3, [0 0 dz]}, "dx (argument 3) must be positive."
    1, 6, {3, [-dx -dx dz]}, "dx (argument 3) must be positive."
    1, 7, {4, NaN, 7, "Vad"}, "k (argument 4) must be finite."
    1, 7, {5, NaN, 7, "Vad"}, "z0 (argument 5) must be finite."
    % mxGetN of an 8 x 4 x 2 array is 8: the plane must have two dimensions.
    1, 6, {1, reshape(wave, [N N / 2 2])}, "Dimensions of first argument must match sizes given in second argument"
    % Names that are no variable names: Octave would make unreachable variables.
    1, 8, {8, "1spec"}, "failed to send data to Matlab variable by name"
    1, 8, {8, "a b"}, "failed to send data to Matlab variable by name"
    1, 8, {8, "_spec"}, "failed to send data to Matlab variable by name"
    1, 8, {8, repmat("s", 1, 64)}, "failed to send data to Matlab variable by name"
  };
  % Every scalar as text, logical, function handle, cell, struct, complex,
  % sparse, empty, NaN and Inf (k must be a double array first).
  bad = [bad; qvtest_bad_scalars(6, {"k", 4, "", "", "Fourth argument must be double precision."
                                     "z0", 5, "", "", ""; "alpha", 6, "", "", ""})];
  before = evalin("base", "who");
  for i = 1:rows(bad)
    qvtest_refuses("QvSlabProp", bad{i, 1}, qvtest_args(defaults, bad{i, 2}, bad{i, 3}), bad{i, 4});
  end
  made = setdiff(evalin("base", "who"), before);
  qvtest_check(isempty(made), ["refused calls made variables in the base workspace: " strjoin(made', " ")]);

  % And the plug-in still computes.
  args = {wave, [N N 2], [dx dx dz], k, z0, 0, "P"};
  qvtest_close(qvtest_call("QvSlabProp", 1, args), qvtest_field("QvSlabProp", args), ...
               N^2 * wave .* reshape(exp(-1i * kz * z), 1, 1, 2), 1e-5);
  % A long session with a complex source plane stays flat.
  qvtest_flat_session("QvSlabProp with a complex plane", ...
                      @() QvSlabProp(source, [N N 2], [dx dx dz], k, z0, 300, "P"), 20000);
  % z0 and alpha of any numeric class: z0 = 0.5e-3 holds in single precision.
  args = {wave, [N N 2], [dx dx dz], k, single(0.5e-3), uint8(0), "P"};
  qvtest_close(qvtest_call("QvSlabProp", 1, args), qvtest_field("QvSlabProp", args), ...
               QvSlabProp(wave, [N N 2], [dx dx dz], k, double(single(0.5e-3)), 0, "P"), 0);
end

function H = transfer(mode, alpha, k, dx, N, z)
  % The transfer function of MODE (0 P, 1 Pa, 2 V, 3 Va) at distance Z on the
  % N x N wave-vectors in FFT order, with attenuation ALPHA (0 for none).
  f = [0:N / 2 - 1, -N / 2:-1] * 2 * pi / (N * dx);
  [kx, ky] = ndgrid(f);
  kr2 = kx.^2 + ky.^2;
  inside = kr2 <= k^2;
  kz = sqrt(k^2 - kr2);          % propagating
  kappa = sqrt(kr2 - k^2);       % evanescent
  a = alpha * k * z;
  if alpha == 0
    s = ones(N); t = ones(N);
  else
    s = exp(-a ./ kz); t = exp(1i * a ./ kappa);
  end
  switch mode
    case 0
      H = s .* exp(-1i * kz * z);
      H(!inside) = exp(-kappa(!inside) * z) .* t(!inside);
    case 2
      if alpha == 0
        H = 1i * k ./ kz .* exp(-1i * kz * z);
        H(!inside) = k ./ kappa(!inside) .* exp(-kappa(!inside) * z);
      else
        H = -1i * s .* exp(1i * kz * z) ./ kz;
        % Evanescent parts decay here too: a growing e^(+kappa z) would
        % overflow the plane.
        H(!inside) = exp(-kappa(!inside) * z) .* t(!inside) ./ kappa(!inside);
      end
    otherwise
      % The restricted forms pass kr^2 < kc^2 only.
      L2 = 0.5 * (dx * N)^2;
      if mode == 1
        H = s .* exp(-1i * kz * z);
      elseif alpha == 0
        H = -1i * exp(1i * kz * z) ./ kz;
      else
        H = -1i * s .* exp(1i * kz * z) ./ kz;
      end
      H(kr2 >= k^2 * L2 / (L2 + z^2)) = 0;
  end
end
