function p = qvref_disc_rim(a, k, z, x, w)
  % The field of the fast nearfield method on the rim (r = a) of a flat
  % circular piston of radius A at the heights Z (a column), with the rule
  % of nodes X and weights W on [-1, 1] mapped onto [0, pi]. On the rim the
  % factor (r cos psi - a) / D is -1/(2a) and D = 4 a^2 sin(psi/2)^2, so no
  % quotient is left: each term tends to 0 with psi, and the sum is the
  % limit of the field beside the rim (continuous there for z > 0).
  psi = pi / 2 * (x(:)' + 1);
  D = 4 * a^2 * sin(psi / 2).^2;
  g = -(exp(-1i * k * sqrt(D + z(:).^2)) - exp(-1i * k * z(:))) / (2 * a);
  p = a / (1i * k * pi) * (g * (pi / 2 * w(:)));
end
