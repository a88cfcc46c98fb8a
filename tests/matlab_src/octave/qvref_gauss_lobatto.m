function [x, w] = qvref_gauss_lobatto(n)
  % The n-point Gauss-Lobatto rule on [-1, 1] (n >= 3), nodes ascending: the
  % end nodes and the roots of P'_(n-1), the eigenvalues of the Jacobi matrix
  % of the Jacobi polynomials P^(1,1); weights 2 / (n (n - 1) P_(n-1)(x)^2).
  j = 1:n-3;
  b = sqrt(j .* (j + 2) ./ ((2 * j + 1) .* (2 * j + 3)));
  x = [-1; sort(eig(diag(b, 1) + diag(b, -1))); 1];
  p0 = ones(n, 1);
  p1 = x;
  for m = 2:n-1
    p2 = ((2 * m - 1) * x .* p1 - (m - 1) * p0) / m;
    p0 = p1;
    p1 = p2;
  end
  w = 2 ./ (n * (n - 1) * p1.^2);
end
