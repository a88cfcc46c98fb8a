function p = qvref_disc_axis(a, k, z)
  % The normalised pressure of a flat circular piston of radius A on its
  % axis at the heights Z (a column): (1/(jk)) (e^(-jkz) - e^(-jk sqrt(a^2 + z^2))).
  p = (exp(-1i * k * z) - exp(-1i * k * sqrt(a^2 + z.^2))) / (1i * k);
end
