function p = qvref_disc_surface(a, k, r, z)
  % The normalised pressure of a flat circular piston of radius A at distance
  % R from its axis and height Z: (1/(2 pi)) times the surface integral of
  % e^(-jkR)/R over the disc, by a Gauss-Legendre rule in polar coordinates
  % about the foot of the point, each ray ending at the rim.
  [gx, gw] = qvref_gauss_legendre(24);
  if r < a
    % Every ray leaves the disc once: rho from 0 to the chord.
    [phi, wphi] = panels(0, 2 * pi, 16, gx, gw);
    rho0 = zeros(size(phi));
    rho1 = -r * cos(phi) + sqrt(a^2 - r^2 * sin(phi).^2);
  else
    % The rays that meet the disc: phi = pi + beta sin(t), beta = asin(a/r),
    % smooth up to the tangent rays.
    beta = asin(a / r);
    [t, wt] = panels(-pi / 2, pi / 2, 16, gx, gw);
    phi = pi + beta * sin(t);
    wphi = wt * beta .* cos(t);
    half = sqrt(max(0, a^2 - r^2 * sin(phi).^2));
    rho0 = -r * cos(phi) - half;
    rho1 = -r * cos(phi) + half;
  end
  % Six panels along each ray: one row per ray.
  [u, wu] = panels(0, 1, 6, gx, gw);
  rho = rho0 + (rho1 - rho0) * u';
  wrho = (rho1 - rho0) * wu';
  R = sqrt(rho.^2 + z^2);
  p = wphi' * sum(wrho .* rho .* exp(-1i * k * R) ./ R, 2) / (2 * pi);
end

function [x, w] = panels(lo, hi, count, gx, gw)
  % Nodes and weights of COUNT Gauss-Legendre panels over [lo, hi], as columns.
  h = (hi - lo) / count;
  c = lo + h * ((0:count - 1) + 0.5);
  x = reshape(c + h / 2 * gx, [], 1);
  w = reshape(repmat(h / 2 * gw, 1, count), [], 1);
end
