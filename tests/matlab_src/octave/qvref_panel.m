function E = qvref_panel(l, s, k, points, ex, ey, dx, dy)
  % The fields of the elements of an EX x EY array of rectangular pistons
  % (extent S along x, L along y) at the 3 x N POINTS: element (i, j), i < EX,
  % j < EY, is the piston of qvref_plate_surface centred at ((EX/2 - i) DX,
  % (EY/2 - j) DY, 0). One row per point, one column per element in the order
  % j EX + i + 1: E * terms(:) is the array field with those phase terms.
  E = zeros(columns(points), ex * ey);
  for j = 0:ey - 1
    for i = 0:ex - 1
      centre = [(ex / 2 - i) * dx; (ey / 2 - j) * dy; 0];
      E(:, j * ex + i + 1) = qvref_plate_surface(l, s, k, points - centre);
    end
  end
end
