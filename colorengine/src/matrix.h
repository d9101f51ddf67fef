// The colour engine's small dense matrix type. Element arithmetic is single
// precision; every misuse raises std::logic_error with a fixed message that
// the engine lets reach its caller.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vexhue {

class Matrix {
  public:
    using Rows = std::vector<std::vector<float>>;

    // rows = number of lists, cols = length of the first list (0 with no row).
    // Throws "Not a matrix" when a row's length differs from the first row's.
    explicit Matrix(const Rows& rows);
    Matrix(std::initializer_list<std::initializer_list<float>> rows);
    // rows x cols, every element = value.
    Matrix(std::uint32_t rows, std::uint32_t cols, float value);

    std::uint32_t rows() const { return rows_; }
    std::uint32_t cols() const { return cols_; }
    float operator()(std::uint32_t i, std::uint32_t j) const { return data_[i * cols_ + j]; }
    float& operator()(std::uint32_t i, std::uint32_t j) { return data_[i * cols_ + j]; }

    friend bool operator==(const Matrix&, const Matrix&) = default;

  private:
    std::uint32_t rows_ = 0;
    std::uint32_t cols_ = 0;
    std::vector<float> data_;  // row after row
};

// A (m x n) times B (n x q): element (i, j) sums A(i, k) * B(k, j) from 0 in
// ascending k, each product rounded before it is added.
Matrix product(const Matrix& a, const Matrix& b);
Matrix scale(const Matrix& a, float s);
Matrix transpose(const Matrix& a);
// A without row i and column j (the messages of its errors begin "Coff:", as
// the engine has always reported them).
Matrix minorMatrix(const Matrix& a, std::uint32_t i, std::uint32_t j);
// Laplace expansion along column 0.
float determinant(const Matrix& a);
// Adjugate divided by the determinant (taken in double precision).
Matrix inverse(const Matrix& a);
// M = Y * X^T * (X * X^T)^-1: the least-squares solution of M * X = Y, the
// columns of X and Y being samples.
Matrix leastSquaresFit(const Matrix& y, const Matrix& x);

}  // namespace vexhue
