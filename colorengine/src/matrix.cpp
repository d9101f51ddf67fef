/*
 * Implements the dense matrix arithmetic up to a least-squares fit. Elements sit row after row in
 * one flat vector, so each constructor must leave rows times cols values in it. The routines build
 * on each other: the fit needs an inverse, the inverse needs cofactors, and these come from
 * determinants of minors. Results are returned as new matrices and the inputs stay unchanged.
 */
#include "matrix.h"

#include <cfloat>
#include <cmath>
#include <stdexcept>

namespace vexhue {

Matrix::Matrix(const Rows& rows)
    : rows_(static_cast<std::uint32_t>(rows.size())),
      cols_(rows.empty() ? 0 : static_cast<std::uint32_t>(rows.front().size())) {
    data_.reserve(static_cast<size_t>(rows_) * cols_);
    for (const auto& row : rows) {
        // The first row sets the width. A row of another length would shift all later elements,
        // because access computes i * cols + j.
        if (row.size() != cols_) {
            throw std::logic_error("Not a matrix");
        }
        data_.insert(data_.end(), row.begin(), row.end());
    }
}

Matrix::Matrix(std::initializer_list<std::initializer_list<float>> rows)
    : Matrix(Rows(rows.begin(), rows.end())) {}

Matrix::Matrix(std::uint32_t rows, std::uint32_t cols, float value)
    : rows_(rows), cols_(cols), data_(static_cast<size_t>(rows) * cols, value) {}

Matrix product(const Matrix& a, const Matrix& b) {
    if (b.rows() != a.cols()) {
        throw std::logic_error("columns(A)!=rows(B)");
    }
    if (a.rows() == 0) {
        throw std::logic_error("Empty matrices");
    }
    Matrix result(a.rows(), b.cols(), 0.0f);
    for (std::uint32_t i = 0; i < a.rows(); ++i) {
        for (std::uint32_t j = 0; j < b.cols(); ++j) {
            float sum = 0.0f;
            for (std::uint32_t k = 0; k < a.cols(); ++k) {
                // Float addition is not associative, so reordering or merging these steps can
                // change the last bits of the result.
                const float term = a(i, k) * b(k, j);
                sum += term;
            }
            result(i, j) = sum;
        }
    }
    return result;
}

Matrix scale(const Matrix& a, float s) {
    Matrix result = a;
    for (std::uint32_t i = 0; i < a.rows(); ++i) {
        for (std::uint32_t j = 0; j < a.cols(); ++j) {
            result(i, j) = a(i, j) * s;
        }
    }
    return result;
}

Matrix transpose(const Matrix& a) {
    Matrix result(a.cols(), a.rows(), 0.0f);
    for (std::uint32_t i = 0; i < a.rows(); ++i) {
        for (std::uint32_t j = 0; j < a.cols(); ++j) {
            result(j, i) = a(i, j);
        }
    }
    return result;
}

Matrix minorMatrix(const Matrix& a, std::uint32_t i, std::uint32_t j) {
    if (a.rows() == 0) {
        throw std::logic_error("Coff: the matrix is empty");
    }
    if (i >= a.rows() || j >= a.cols()) {
        throw std::out_of_range("Coff: row or column outside the matrix");
    }
    Matrix result(a.rows() - 1, a.cols() - 1, 0.0f);
    // The output indices advance only past kept rows and columns: dropping row 1 of three puts
    // rows 0 and 2 at 0 and 1.
    for (std::uint32_t r = 0, out = 0; r < a.rows(); ++r) {
        if (r == i) {
            continue;
        }
        for (std::uint32_t c = 0, outCol = 0; c < a.cols(); ++c) {
            if (c != j) {
                result(out, outCol++) = a(r, c);
            }
        }
        ++out;
    }
    return result;
}

// Recurses on minors one size smaller until a single element is left, so the work grows
// factorially and suits only small matrices. For {{1, 2}, {3, 4}} the terms are 4 * 1 and 2 * -3,
// giving -2.
float determinant(const Matrix& a) {
    if (a.rows() != a.cols()) {
        throw std::logic_error("Can't compute the determinant of a non square matrix");
    }
    if (a.rows() == 0) {
        throw std::logic_error("Empty matrix");
    }
    if (a.rows() == 1) {
        return a(0, 0);
    }
    float sum = 0.0f;
    for (std::uint32_t i = 0; i < a.rows(); ++i) {
        const float sign = (i % 2 == 0) ? 1.0f : -1.0f;
        const float minor = determinant(minorMatrix(a, i, 0));
        const float term = minor * (sign * a(i, 0));
        sum += term;
    }
    return sum;
}

Matrix inverse(const Matrix& a) {
    const double d = determinant(a);
    // The limit is absolute, not scaled to the elements, and a determinant this near zero would
    // blow up the division below.
    if (std::fabs(d) < DBL_EPSILON) {
        throw std::logic_error("Can't invert matrix  (determinant=0)");
    }
    Matrix result(a.rows(), a.cols(), 0.0f);
    for (std::uint32_t i = 0; i < a.rows(); ++i) {
        for (std::uint32_t j = 0; j < a.cols(); ++j) {
            const float sign = ((i + j) % 2 == 0) ? 1.0f : -1.0f;
            const float cofactor = determinant(minorMatrix(a, i, j)) * sign;
            // Swapping the indices transposes the cofactors into the adjugate. For {{1, 2}, {3,
            // 4}}, i = 0 and j = 1 give cofactor -3, and -3 / -2 stores 1.5 at (1, 0).
            result(j, i) = static_cast<float>(static_cast<double>(cofactor) / d);
        }
    }
    return result;
}

// With 3 x n inputs both products are 3 x 3, whatever the number of samples. The rows of X must be
// linearly independent, which takes at least as many samples as rows; otherwise X * X^T is
// singular.
Matrix leastSquaresFit(const Matrix& y, const Matrix& x) {
    const Matrix xt = transpose(x);
    const Matrix p = product(x, xt);
    const Matrix q = inverse(p);
    const Matrix r = product(y, xt);
    return product(r, q);
}

}  // namespace vexhue
