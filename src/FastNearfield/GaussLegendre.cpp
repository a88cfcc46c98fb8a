/*
 * Computes the Gauss-Legendre rule in double precision, with a single-precision wrapper that
 * rounds the double result, and prints it. legendre_handle computes a rule and then either prints
 * it as source text through writeRuleSource or writes nodes, weights and the range [-1, 1] as
 * one-column tables through dtable_write0. timestamp is independent of the rest.
 */
#include "GaussLegendre.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <vector>

// Only the m = (order + 1)/2 non-negative roots are computed, written ascending into xtab[0..m-1];
// the final two loops move them to the top half and mirror them into the bottom half.
void legendre_compute(int order, double* xtab, double* weight)
{
    if (order < 1) {
        std::cout << "\n"
                  << "LEGENDRE_COMPUTE - Fatal error!\n"
                  << "  Illegal value of ORDER = " << order << "\n";
        std::cout.flush();
        std::exit(1);
    }

    // Products of the order are formed in double so that no large order overflows.
    double const n = order;
    double const e1 = n * (n + 1.0);
    double const e2 = 8.0 * n * n;
    int const m = (order + 1) / 2;
    double const pi = 3.141592653589793;

    // The non-negative roots, largest first, each from an asymptotic guess
    // refined by one Newton step on a fourth-order Taylor expansion of P_n.
    for (int i = 1; i <= m; ++i) {
        // The guess for root i. For order 2 it is cos(3pi/10)(1 - 0.5/32) ≈ 0.5786, against the
        // true root 0.5774.
        double const t = (4.0 * i - 1.0) * pi / (4.0 * n + 2.0);
        double const x0 = std::cos(t) * (1.0 - (1.0 - 1.0 / n) / e2);

        double pkm1 = 1.0;
        double pk = x0;
        // The three-term recurrence ((2k-1) x P(k-1) - (k-1) P(k-2))/k, rearranged. It leaves pk =
        // P_n(x0) and pkm1 = P_(n-1)(x0); for order 1 the loop is skipped and pk = x0.
        for (int k = 2; k <= order; ++k) {
            double const pkp1 = 2.0 * x0 * pk - pkm1 - (x0 * pk - pkm1) / k;
            pkm1 = pk;
            pk = pkp1;
        }

        // d1 is (1 - x^2) P_n'. The second to fourth derivatives follow from the Legendre equation
        // (1 - x^2) P'' = 2x P' - n(n+1) P and its derivatives, which need no further recurrence.
        double const d1 = n * (pkm1 - x0 * pk);
        double const dpn = d1 / (1.0 - x0 * x0);
        double const d2pn = (2.0 * x0 * dpn - e1 * pk) / (1.0 - x0 * x0);
        double const d3pn = (4.0 * x0 * d2pn + (2.0 - e1) * dpn) / (1.0 - x0 * x0);
        double const d4pn = (6.0 * x0 * d3pn + (6.0 - e1) * d2pn) / (1.0 - x0 * x0);

        double const u = pk / dpn;
        double const v = d2pn / dpn;
        // A series estimate of the step from x0 to the root, which the Newton step on the Taylor
        // polynomial then refines.
        double h = -u * (1.0 + 0.5 * u * (v + u * (v * v - d3pn / (3.0 * dpn))));

        double const p = pk + h * (dpn + 0.5 * h * (d2pn + h / 3.0 * (d3pn + 0.25 * h * d4pn)));
        double const dp = dpn + h * (d2pn + 0.5 * h * (d3pn + h * d4pn / 3.0));
        h = h - p / dp;

        double const xtemp = x0 + h;
        xtab[m - i] = xtemp;

        // (1 - x^2) P_n' at the refined root, expanded about x0. The weight is then 2/((1 - x^2)
        // P_n'^2).
        double const fx = d1 - h * e1 * (pk + 0.5 * h * (dpn + h / 3.0 * (d2pn + 0.25 * h * (d3pn + 0.2 * h * d4pn))));
        weight[m - i] = 2.0 * (1.0 - xtemp * xtemp) / (fx * fx);
    }

    // For an odd order the smallest non-negative root is exactly 0 and sits at index 0.
    if (order % 2 == 1) xtab[0] = 0.0;

    // Move the non-negative roots to the top, then mirror them into the bottom half.
    int const nmove = (order + 1) / 2;
    int const ncopy = order - nmove;
    for (int i = 1; i <= nmove; ++i) {
        xtab[order - i] = xtab[order - i - ncopy];
        weight[order - i] = weight[order - i - ncopy];
    }
    for (int i = 1; i <= order - nmove; ++i) {
        xtab[i - 1] = -xtab[order - i];
        weight[i - 1] = weight[order - i];
    }
}

template <>
void legendre_compute<float>(int order, float* xtab, float* weight)
{
    // For an order below 1 the scratch has size 0, and legendre_compute ends the process before
    // anything is written.
    std::vector<double> x(order > 0 ? order : 0);
    std::vector<double> w(x.size());
    legendre_compute(order, x.data(), w.data());
    for (int i = 0; i < order; ++i) {
        xtab[i] = float(x[i]);
        weight[i] = float(w[i]);
    }
}

namespace {

// Writes the rule as source text: comment header, weights, nodes and range.
void writeRuleSource(int order, std::vector<double> const& x, std::vector<double> const& w,
                     double const* r, char const* comment, char const* lineStart, char open, char close,
                     char const* lineEnd, int base)
{
    // The null entry is replaced by the line giving ORDER.
    static char const* const header[] = {"",
                                         "  Weights W, abscissas X and range R",
                                         "  for a Gauss-Legendre quadrature rule",
                                         nullptr,
                                         "",
                                         "  Standard rule:",
                                         "    Integral ( -1 <= x <= +1 ) f(x) dx",
                                         "    is to be approximated by",
                                         "    sum ( 1 <= I <= ORDER ) w(i) * f(x(i)).",
                                         ""};
    std::ostream& out = std::cout;
    for (char const* line : header) {
        if (line)
            out << comment << line << "\n";
        else
            out << comment << "  ORDER = " << order << "\n";
    }

    // Values are printed with 16 significant digits, and the caller's precision is restored
    // afterwards.
    std::streamsize const oldPrecision = out.precision(16);
    // Indices are offset by base: 0 for C++, 1 for the Fortran and MATLAB styles.
    auto values = [&](char name, double const* v, int count) {
        for (int i = 0; i < count; ++i)
            out << lineStart << name << open << i + base << close << " = " << v[i] << lineEnd << "\n";
    };
    values('w', w.data(), order);
    out << "\n";
    values('x', x.data(), order);
    out << "\n";
    values('r', r, 2);
    out.precision(oldPrecision);
}

}  // namespace

void legendre_handle(int order, std::string prefix)
{
    std::vector<double> x(order > 0 ? order : 0);
    std::vector<double> w(x.size());
    legendre_compute(order, x.data(), w.data());
    double r[2] = {-1.0, 1.0};

    if (prefix == "C++" || prefix == "c++") {
        writeRuleSource(order, x, w, r, "//", "  ", '[', ']', ";", 0);
    } else if (prefix == "F77" || prefix == "f77") {
        writeRuleSource(order, x, w, r, "c", "      ", '(', ')', "", 1);
    } else if (prefix == "F90" || prefix == "f90") {
        writeRuleSource(order, x, w, r, "!", "  ", '(', ')', "", 1);
    } else if (prefix == "MAT" || prefix == "mat") {
        writeRuleSource(order, x, w, r, "%", "  ", '(', ')', ";", 1);
    } else {
        // Any other prefix names three files, which are truncated and rewritten.
        std::string const wName = prefix + "_w.txt";
        std::string const xName = prefix + "_x.txt";
        std::string const rName = prefix + "_r.txt";
        std::cout << "\n"
                  << "  Creating quadrature files.\n"
                  << "\n"
                  << "  Root file name is     \"" << prefix << "\".\n"
                  << "\n"
                  << "  Weight file will be   \"" << wName << "\".\n"
                  << "  Abscissa file will be \"" << xName << "\".\n"
                  << "  Region file will be   \"" << rName << "\".\n";
        dtable_write0(wName, 1, order, w.data());
        dtable_write0(xName, 1, order, x.data());
        dtable_write0(rName, 1, 2, r);
    }
}

// A file that cannot be opened is reported on standard error only, and nothing is written.
void dtable_write0(std::string output_filename, int m, int n, double* table)
{
    std::ofstream output(output_filename.c_str(), std::ios::out | std::ios::trunc);
    if (!output) {
        std::cerr << "\n"
                  << "DTABLE_WRITE0 - Fatal error!\n"
                  << "  Could not open the output file.\n";
        return;
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < m; ++i)
            output << std::setw(24) << std::setprecision(16) << table[i + j * m] << "  ";
        output << "\n";
    }
}

// Uses a 12-hour clock with an AM/PM marker and the full month name.
void timestamp()
{
    char buffer[40] = "";
    std::time_t const now = std::time(nullptr);
    std::tm const* local = std::localtime(&now);
    std::strftime(buffer, sizeof buffer, "%d %B %Y %I:%M:%S %p", local);
    std::cout << buffer << "\n";
}
