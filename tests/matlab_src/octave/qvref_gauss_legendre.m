function [x, w] = qvref_gauss_legendre(n)
  % The n-point Gauss-Legendre rule on [-1, 1], nodes ascending, from the
  % eigenvalues of the Jacobi matrix of the Legendre polynomials
  % (Golub-Welsch), apart from the library's own rule builder.
  b = (1:n-1) ./ sqrt(4 * (1:n-1).^2 - 1);
  [v, d] = eig(diag(b, 1) + diag(b, -1));
  [x, order] = sort(diag(d));
  w = 2 * v(1, order)'.^2;
end
