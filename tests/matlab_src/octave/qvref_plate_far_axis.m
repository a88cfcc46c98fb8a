function p = qvref_plate_far_axis(l, s, k, z)
  % The closed far-axis value of the normalised pressure of a rectangular
  % piston of extent l along y and s along x, k A exp(-jkz) / (2 pi z), with
  % the first-order correction for the piston's extent (mean square distance
  % of its points from the centre (s^2 + l^2) / 12). One value per z.
  m = (s^2 + l^2) / 12;
  p = k * l * s ./ (2 * pi * z) .* exp(-1i * k * z) .* (1 - (1i * k ./ (2 * z) + 1 ./ (2 * z.^2)) * m);
end
