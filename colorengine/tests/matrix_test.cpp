/*
 * Checks the single-precision matrix routines on cases small enough to work out by hand, from
 * construction through products, minors and inverses to the least-squares fit built for colour
 * samples. Results that floats hold exactly are compared with ==, and expectNear takes over where
 * rounding shows. Misuse is expected to surface as std::logic_error.
 */
#include "matrix.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace vexhue {
namespace {

// The dimensions are asserted first so that the loops never index outside either matrix. A failed
// assertion leaves only this helper, and the calling test carries on.
void expectNear(const Matrix& actual, const Matrix& expected, float tolerance) {
    ASSERT_EQ(actual.rows(), expected.rows());
    ASSERT_EQ(actual.cols(), expected.cols());
    for (std::uint32_t i = 0; i < actual.rows(); ++i) {
        for (std::uint32_t j = 0; j < actual.cols(); ++j) {
            EXPECT_NEAR(actual(i, j), expected(i, j), tolerance) << "element " << i << "," << j;
        }
    }
}

Matrix diag3(float a, float b, float c) {
    return Matrix{{a, 0, 0}, {0, b, 0}, {0, 0, c}};
}

TEST(MatrixTest, ConstructionFromRowsAndFilled) {
    const Matrix m{{1, 2, 3}, {4, 5, 6}};
    EXPECT_EQ(m.rows(), 2u);
    EXPECT_EQ(m.cols(), 3u);
    EXPECT_EQ(m(1, 2), 6.0f);

    const Matrix none(Matrix::Rows{});
    EXPECT_EQ(none.rows(), 0u);
    EXPECT_EQ(none.cols(), 0u);

    const Matrix zeros(3, 4, 0.0f);
    EXPECT_EQ(zeros.rows(), 3u);
    EXPECT_EQ(zeros.cols(), 4u);
    EXPECT_EQ(zeros(2, 3), 0.0f);
}

// Every misuse raises std::logic_error with the engine's exact text.
TEST(MatrixTest, ErrorsCarryExactMessages) {
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* message;
    };
    const Matrix m34(3, 4, 1.0f);
    const Matrix m33 = diag3(1, 1, 1);
    const Matrix empty(0, 0, 0.0f);
    // The 1e-20 determinant is a non-zero float, but it lies below the double epsilon of about
    // 2.2e-16, so the inverse must treat it as zero.
    const Case cases[] = {
        {"ragged rows",
         [] {
             Matrix{{1, 2, 3}, {4, 5}};
         },
         "Not a matrix"},
        {"3x4 by 3x3", [&] { product(m34, m33); }, "columns(A)!=rows(B)"},
        {"0x0 by 0x0", [&] { product(empty, empty); }, "Empty matrices"},
        {"non-square determinant", [] { determinant(Matrix(2, 3, 1.0f)); },
         "Can't compute the determinant of a non square matrix"},
        {"empty determinant", [&] { determinant(empty); }, "Empty matrix"},
        {"empty minor", [&] { minorMatrix(empty, 0, 0); }, "Coff: the matrix is empty"},
        {"zero inverse", [] { inverse(Matrix(3, 3, 0.0f)); },
         "Can't invert matrix  (determinant=0)"},
        {"tiny determinant 1e-20", [] { inverse(diag3(1e-10f, 1e-10f, 1)); },
         "Can't invert matrix  (determinant=0)"},
        {"non-square inverse", [] { inverse(Matrix(2, 3, 1.0f)); },
         "Can't compute the determinant of a non square matrix"},
        {"fit with mismatched sample counts",
         [] {
             // Samples are columns, so four against five is reported with the same text as a
             // product of mismatched shapes.
             leastSquaresFit(Matrix(3, 4, 1.0f),
                             Matrix{{1, 0, 0, 1, 0}, {0, 1, 0, 1, 0}, {0, 0, 1, 1, 1}});
         },
         "columns(A)!=rows(B)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            // Reached only when the call returns normally. An exception of another type passes the
            // handler and fails the test through the framework.
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(MatrixTest, ProductDimensionsAndValues) {
    const Matrix a{{1, 2}, {3, 4}, {5, 6}};
    const Matrix b{{7, 8, 9}, {10, 11, 12}};
    EXPECT_EQ(product(a, b), (Matrix{{27, 30, 33}, {61, 68, 75}, {95, 106, 117}}));

    // The inner dimensions agree at 2, so a product without columns is a valid 3x0 result, unlike
    // 0x0 by 0x0, which raises.
    const Matrix noColumns = product(Matrix(3, 2, 1.0f), Matrix(2, 0, 0.0f));
    EXPECT_EQ(noColumns.rows(), 3u);
    EXPECT_EQ(noColumns.cols(), 0u);
}

// Each product is rounded to single precision before it is added: a fused
// multiply-add would leave the rounding error of x*x (2^-24) instead of 0.
TEST(MatrixTest, ProductRoundsEachTermBeforeAdding) {
    // With x = 1 + 2^-12, the square is 1 + 2^-11 + 2^-24. Floats just above 1 are 2^-23 apart, so
    // this is a tie that rounds to the even 1 + 2^-11, and the two terms cancel.
    const float x = 1.0f + 1.0f / 4096;  // x*x is not representable in float
    const float rounded = x * x;
    const Matrix a{{-1.0f, x}};
    const Matrix b{{rounded}, {x}};
    EXPECT_EQ(product(a, b)(0, 0), 0.0f);
}

TEST(MatrixTest, ScaleTransposeMinor) {
    const Matrix m{{1, 2, 3}, {4, 5, 6}, {7, 8, 10}};
    EXPECT_EQ(scale(m, 0.5f), (Matrix{{0.5f, 1, 1.5f}, {2, 2.5f, 3}, {3.5f, 4, 5}}));
    EXPECT_EQ(transpose(Matrix{{1, 2, 3}, {4, 5, 6}}), (Matrix{{1, 4}, {2, 5}, {3, 6}}));
    // Indices count from 0: removing row 1 and column 0 leaves 2, 3 and 8, 10.
    EXPECT_EQ(minorMatrix(m, 1, 0), (Matrix{{2, 3}, {8, 10}}));
    EXPECT_EQ(minorMatrix(m, 2, 2), (Matrix{{1, 2}, {4, 5}}));
    EXPECT_EQ(m, (Matrix{{1, 2, 3}, {4, 5, 6}, {7, 8, 10}})) << "operands stay unchanged";
}

TEST(MatrixTest, Determinant) {
    EXPECT_EQ(determinant(Matrix{{5}}), 5.0f);
    EXPECT_EQ(determinant(Matrix{{1, 2}, {3, 4}}), -2.0f);
    // Expanding along the first row gives 1 * 2 - 2 * (-2) + 3 * (-3) = -3, all in exact integers.
    EXPECT_EQ(determinant(Matrix{{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}), -3.0f);
    EXPECT_EQ(determinant(diag3(2, 4, 8)), 64.0f);
}

TEST(MatrixTest, Inverse) {
    EXPECT_EQ(inverse(diag3(2, 4, 8)), diag3(0.5f, 0.25f, 0.125f));
    EXPECT_EQ(inverse(Matrix{{1, 2}, {3, 4}}), (Matrix{{-2, 1}, {1.5f, -0.5f}}));
    // Adjugate: element (j, i) holds cofactor (i, j).
    expectNear(inverse(Matrix{{1, 2, 3}, {0, 1, 4}, {5, 6, 0}}),
               Matrix{{-24, 18, 5}, {20, -15, -4}, {-5, 4, 1}}, 1e-4f);
    // The threshold is the double-precision epsilon: 1e-15 is still invertible.
    const Matrix small = inverse(diag3(1e-5f, 1e-10f, 1));
    EXPECT_NEAR(small(0, 0), 1e5f, 1.0f);
    EXPECT_NEAR(small(1, 1), 1e10f, 1e4f);
}

TEST(MatrixTest, LeastSquaresFitRecoversAnExactMap) {
    // The columns are pure red, green, blue and white. Targets made by the map itself leave no
    // residual, so the fit has to return that map.
    const Matrix x{{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
    const Matrix m{{0.9f, 0.05f, 0.05f}, {0.1f, 0.8f, 0.1f}, {0.02f, 0.03f, 0.95f}};
    expectNear(leastSquaresFit(product(m, x), x), m, 1e-6f);

    // The rows of the first map each add up to 1 and keep white in place; these add up to 0.9505,
    // 1 and 1.089, so white moves too.
    const Matrix wide{
        {0.4124f, 0.3576f, 0.1805f}, {0.2126f, 0.7152f, 0.0722f}, {0.0193f, 0.1192f, 0.9505f}};
    expectNear(leastSquaresFit(product(wide, x), x), wide, 1e-6f);
}

TEST(MatrixTest, LeastSquaresFitOfDegenerateSamplesRaises) {
    // With every sample equal, the matrix times its transpose is all ones (4 * 0.25), whose
    // determinant is 0, so no unique map exists.
    const Matrix equalColumns(3, 4, 0.5f);
    EXPECT_THROW(leastSquaresFit(Matrix(3, 4, 1.0f), equalColumns), std::logic_error);
}

}  // namespace
}  // namespace vexhue
