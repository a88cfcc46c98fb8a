function p = qvref_plate_face(l, s, k, points)
  % The normalised pressure of a flat rectangular piston of extent s along x
  % and l along y, centred at the origin, at points of its face plane z = 0
  % (rows 1 and 2 of POINTS, one point per column): k/(2 pi) times the surface
  % integral of exp(-jkR)/R in polar coordinates about each point. Along each
  % ray the radial integral of exp(-jkr)/r r dr over the part [r0, r1] on the
  % piston is (exp(-jk r0) - exp(-jk r1)) / (jk); that part changes smoothly
  % between the directions to the corners and along the axes, so the angle
  % is integrated piecewise between them. One value per point, as a column.
  [gx, gw] = qvref_gauss_legendre(80);
  a = s / 2;
  b = l / 2;
  cx = [-a a -a a];
  cy = [-b -b b b];
  p = zeros(columns(points), 1);
  for i = 1:columns(points)
    px = points(1, i);
    py = points(2, i);
    other = cx != px | cy != py;
    cuts = unique([(0:4) * pi / 2, mod(atan2(cy(other) - py, cx(other) - px), 2 * pi)]);
    for c = 1:numel(cuts) - 1
      h = (cuts(c + 1) - cuts(c)) / 2;
      t = (cuts(c + 1) + cuts(c)) / 2 + h * gx;
      [r0x, r1x] = span(px, cos(t), a);
      [r0y, r1y] = span(py, sin(t), b);
      r0 = max(0, max(r0x, r0y));
      r1 = min(r1x, r1y);
      on = r1 > r0;
      p(i) += h * sum(gw(on) .* (exp(-1i * k * r0(on)) - exp(-1i * k * r1(on))));
    end
  end
  p = -1i / (2 * pi) * p;
end

function [r0, r1] = span(q, c, half)
  % The ray q + r c lies within [-half, half] for r from r0 to r1 (no node
  % lies on an axis direction, so c is never 0).
  u = (-half - q) ./ c;
  v = (half - q) ./ c;
  r0 = min(u, v);
  r1 = max(u, v);
end
