function p = qvref_plate_surface(l, s, k, points)
  % The normalised pressure of a flat rectangular piston of extent s along x
  % and l along y, centred at the origin in z = 0: k/(2 pi) times the surface
  % integral of exp(-jkR)/R over the piston, by a tensor Gauss-Legendre rule
  % on panels split at the projection of each field point (one column of the
  % 3 x N POINTS each). One value per point, as a column.
  p = zeros(columns(points), 1);
  for i = 1:columns(points)
    q = points(:, i);
    [x, wx] = panels(-s / 2, s / 2, q(1));
    [y, wy] = panels(-l / 2, l / 2, q(2));
    r = sqrt((x - q(1)).^2 + (y' - q(2)).^2 + q(3)^2);
    p(i) = k / (2 * pi) * (wx' * (exp(-1i * k * r) ./ r) * wy);
  end
end

function [x, w] = panels(lo, hi, cut)
  % Nodes and weights over [lo, hi] in 4 panels of 24 nodes on each side of CUT.
  [gx, gw] = qvref_gauss_legendre(24);
  ends = [lo, cut(cut > lo & cut < hi), hi];
  x = [];
  w = [];
  for e = 1:numel(ends) - 1
    h = (ends(e + 1) - ends(e)) / 4;
    for c = ends(e) + h * ((0:3) + 0.5)
      x = [x; c + h / 2 * gx];
      w = [w; h / 2 * gw];
    end
  end
end
