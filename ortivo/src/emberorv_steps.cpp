// The steps of the mapping estimator: the ellipsoid fit, the geometric selection, and
// the alignment and refinement of the three- and two-dimensional solutions.
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <vector>

#include "embercore_costfunction.h"
#include "embercore_problem.h"
#include "embercore_quaternionvariable.h"
#include "embercore_unitvariables.h"
#include "embercore_variables.h"
#include "emberorv.h"
#include "emberorv_measurements.h"
#include "orvmatrixvariables.h"
#include "zorvek_lapacke.h"
#include "zorvek_quaternion.h"

namespace {

using embercore::Problem;

const double kPi = 3.14159265358979323846;

zorvek::Matrix identity(size_t n) {
  zorvek::Matrix m(n, n);
  m.setIdentity(1.0);
  return m;
}

// Runs the solve step and no other; callers read the estimates from the variables afterwards.
void solveOnly(Problem& problem) { problem.exec(std::set<Problem::Step>{Problem::StepSolve}); }

// One standard deviation as a 1 x 1 matrix, the form in which setStandardDeviation is called
// below.
zorvek::Matrix sigma(double value) {
  zorvek::Matrix s(1, 1);
  s(0, 0) = value;
  return s;
}

// Row i of m as a new vector, and scaled to unit length.
zorvek::Vector rowOf(const zorvek::Matrix& m, size_t i) { return zorvek::Vector(m.cols, m.rowPtr(i)); }

zorvek::Vector unitRow(const zorvek::Matrix& m, size_t i) {
  zorvek::Vector v = rowOf(m, i);
  v.setNormalizeSelf();
  return v;
}

// Takes the first two elements of the row and leaves out the third, so m needs at least two
// columns.
zorvek::Vector planarRow(const zorvek::Matrix& m, size_t i) { return zorvek::Vector(2, m.rowPtr(i)); }

// The fitted surface y^T A y + b^T y + c = 0 as a map onto the unit sphere: D = L^T / w,
// o = h / w with A = L L^T, h = L^-1 b / 2, w = sqrt(h·h - c).
void sphereMap(const zorvek::Matrix& a, const zorvek::Vector& b, double c, zorvek::Matrix& d, zorvek::Vector& o) {
  // Completing the square turns the surface into |L^T·y + h|² = h·h - c, so dividing by w gives
  // |D·y + o| = 1. For A = I/3, b = 0 and c = -3, a sphere of radius 3, w is √3 and D is I/3.
  zorvek::Matrix l(a);
  // The factorisation needs a positive definite A, that is, a fitted surface that is an ellipse or
  // ellipsoid.
  l.setCholesky(true);
  zorvek::Vector h(b.size);
  h.setLeftDivideTriL(l, b);
  h.setScaMulVec(0.5, h);
  // h·h must be greater than c. A negative difference makes w NaN, which then passes into all of D
  // and o.
  const double w = std::sqrt(ZvVector_dotProduct(&h, &h) - c);
  d = zorvek::Matrix(a.rows, a.cols);
  d.setTransposeOf(l);
  d.setScaMulMat(1.0 / w, d);
  o = zorvek::Vector(b.size);
  o.setScaMulVec(1.0 / w, h);
}

// Fits y^T A y + b^T y + c = 0 with trace(A) = 1 to the rows of y, densely.
struct QuadricFit {
  // The equation is also met by A, b and c all zero, and by any multiple of a solution; fixing the
  // trace of A at 1 rules out the first and settles the scale. y must have two or three columns,
  // because b is made with either two or three elements.
  QuadricFit(const zorvek::Matrix& y, int maxIterations) : problem(new Problem()) {
    const size_t n = y.cols;
    a = new embercore::SymmetricMatrixVariable(identity(n));
    b = n == 2 ? static_cast<embercore::GenericVectorVariable*>(new embercore::Vector2Variable(zorvek::Vector(2)))
               : new embercore::Vector3Variable(zorvek::Vector(3));
    c = new embercore::ScalarVariable(0.0);
    new embercore::TraceConstraint(a, 1.0);
    // The measurement and the constraint get their variables through their constructors and no
    // pointer to them is kept here. Only the three variables are added to the problem.
    new EmberORV::EllipseMeasurement(y, a, b, c);
    problem->makeDense(true);
    // With 0 the problem keeps its own iteration limit.
    if (maxIterations > 0) problem->setMaxIterations(maxIterations, -1);
    problem->addVariable(a);
    problem->addVariable(b);
    problem->addVariable(c);
    solveOnly(*problem);
  }
  // The problem holds the three variables below, so a, b and c must not be used once this object
  // is gone.
  std::unique_ptr<Problem> problem;
  embercore::SymmetricMatrixVariable* a;
  embercore::GenericVectorVariable* b;
  embercore::ScalarVariable* c;
};

// Rows are samples, so turning each one as r·v means multiplying by the transpose of r from the
// right. The product goes to a second matrix because m is still being read. r may also carry a
// scale, as in formSolution2D.
void rotateRows(zorvek::Matrix& m, const zorvek::Matrix& r) {
  if (m.rows == 0) return;
  zorvek::Matrix turned(m.rows, m.cols);
  turned.setMatMulTransMat(m, r);
  m = turned;
}

}  // namespace

// ---- Ellipsoid fit ------------------------------------------------------------------------

void EmberOrv::ellipseFit() {
  // Fits a quadric to all raw samples and decides whether they span three dimensions. If so, the
  // fit gives D and o directly; if not, the samples are projected into their plane, fitted there
  // by an ellipse, and the planar map is carried back to device coordinates.
  EmberOrvState& s = *m_state;
  std::unique_ptr<QuadricFit> fit(new QuadricFit(s.mag, 0));
  const zorvek::Matrix a = fit->a->value();
  const zorvek::Vector b = fit->b->value();
  const double c = fit->c->value();

  zorvek::Vector lambda(3);
  zorvek::Matrix v(3, 3);
  a.symmetricEigen3x3(lambda, &v);
  // Samples close to one plane leave two eigenvalues near zero and one large. With a ratio of 0.1,
  // eigenvalues 0.2, 0.3 and 0.5 count as three-dimensional, while 0.001, 0.001 and 0.998 do not.
  s.map3D = lambda[0] > m_params->eigenvalueRatio * lambda[2];

  if (s.map3D) {
    sphereMap(a, b, c, s.D, s.o);
  } else {
    // Negating a 3 x 3 matrix changes the sign of its determinant, which turns a reflection into a
    // rotation.
    if (v.det3x3() < 0.0) v.setScaMulMat(-1.0, v);
    // Points the plane normal towards positive z. Two columns are flipped together so that the
    // determinant stays positive.
    if (v(2, 2) < 0.0)
      for (size_t i = 0; i < 3; ++i) v(i, 1) = -v(i, 1), v(i, 2) = -v(i, 2);
    // The centre, and the samples about it in the plane of the two smallest axes.
    zorvek::Matrix ainv(3, 3);
    // At the centre the gradient 2·A·y + b vanishes, hence c0 = -A^-1·b / 2.
    ainv.setInverseOf(a);
    zorvek::Vector c0(3);
    c0.setMatMulVec(ainv, b);
    c0.setScaMulVec(-0.5, c0);
    const size_t n = s.mag.rows;
    zorvek::Matrix y2(n, 2);
    for (size_t i = 0; i < n; ++i)
      for (size_t k = 0; k < 2; ++k) {
        double sum = 0.0;
        for (size_t e = 0; e < 3; ++e) sum += (s.mag(i, e) - c0[e]) * v(e, k);
        y2(i, k) = sum;
      }
    // Frees the first problem before the second is built; its variables may not be used from here
    // on.
    fit.reset();
    fit.reset(new QuadricFit(y2, 20));
    zorvek::Matrix d2;
    zorvek::Vector o2;
    sphereMap(fit->a->value(), fit->b->value(), fit->c->value(), d2, o2);
    // The third row and column are not written and are taken to be zero from construction, so this
    // map ignores the direction along the plane normal.
    zorvek::Matrix d(3, 3);
    for (size_t i = 0; i < 2; ++i)
      for (size_t k = 0; k < 2; ++k) d(i, k) = d2(i, k);
    zorvek::Vector o(3);
    o[0] = o2[0], o[1] = o2[1];
    // Turn the image of the device's x axis onto the positive x axis.
    const zorvek::Vector v0 = rowOf(v, 0);
    zorvek::Vector r(3);
    r.setMatMulVec(d, v0);
    zorvek::Matrix3x3 rz;
    // The angle is the negative of r's azimuth: r = (0, 1) gives -90 degrees, which brings the y
    // axis onto x.
    rz.setRotateZ(std::atan2(-r[1], r[0]));
    zorvek::Matrix p(3, 3);
    p.setMatMulTransMat(d, v);
    zorvek::Vector pc(3);
    pc.setMatMulVec(p, c0);
    // Moves the centring into the offset: d·V^T·(y - c0) + o equals p·y + (o - p·c0), so the
    // result applies to raw samples.
    o.setVecSubVec(o, pc);
    s.o = zorvek::Vector(3);
    s.o.setMatMulVec(rz, o);
    s.D = zorvek::Matrix(3, 3);
    s.D.setMatMulMat(rz, p);
  }
  if (s.D.rows == 3 && s.D.cols == 3) s.updateMagCorrected();
  updateOutput();
}

// ---- Geometric selection ------------------------------------------------------------------

void EmberOrvState::cart2sph(zorvek::Vector& azimuth, zorvek::Vector& elevation) const {
  // The azimuth lies in [-π, π] and the elevation in [-π/2, π/2], as the second root is never
  // negative. The length of the vector has no influence.
  const size_t n = magCorrected.rows;
  if (azimuth.size != n) azimuth = zorvek::Vector(n);
  if (elevation.size != n) elevation = zorvek::Vector(n);
  for (size_t i = 0; i < n; ++i) {
    const double x = magCorrected(i, 0), y = magCorrected(i, 1), z = magCorrected(i, 2);
    azimuth[i] = std::atan2(y, x);
    elevation[i] = std::atan2(z, std::sqrt(x * x + y * y));
  }
}

void EmberOrvState::makeSelection() {
  // Copies the marked rows in their original order into the compact selection matrices. These need
  // nSamplesSelection rows beforehand, so the count is set before this call.
  size_t row = 0;
  for (size_t i = 0; i < selection.size && row < nSamplesSelection; ++i) {
    if (selection[i] != 1.0) continue;
    for (size_t k = 0; k < 3; ++k) {
      magSelection(row, k) = mag(i, k);
      zvecSelection(row, k) = zvec(i, k);
      magCorrectedSelection(row, k) = magCorrected(i, k);
    }
    ++row;
  }
}

void EmberOrv::sort(zorvek::Vector& out, const zorvek::Vector& in) {
  out = in;
  std::sort(out.data, out.data + out.size);
}

// values receives the distinct elements in ascending order, and labels the position of each input
// element among them: (5, 2, 5) gives values (2, 5) and labels (1, 0, 1). The input must not
// contain NaN, which has no place in the ordering.
void EmberOrv::unique(zorvek::Vector& values, zorvek::Vector& labels, const zorvek::Vector& in) {
  if (labels.size != in.size) labels = zorvek::Vector(in.size);
  ZvVector_setZero(&labels);
  // With no element or one there is nothing to merge, and the zero labels are already right.
  if (in.size < 2) {
    values = in;
    return;
  }
  zorvek::Vector sorted;
  sort(sorted, in);
  // std::unique drops equal neighbours only, so it depends on the sort above.
  const size_t count = static_cast<size_t>(std::unique(sorted.data, sorted.data + sorted.size) - sorted.data);
  values = zorvek::Vector(count, sorted.data);
  for (size_t i = 0; i < in.size; ++i)
    labels[i] = static_cast<double>(std::lower_bound(values.data, values.data + count, in[i]) - values.data);
}

// The first pass counts and the second fills, since the output gets its size at construction.
// Positions are kept as doubles because the result is a Vector.
void EmberOrv::getIndex(zorvek::Vector& out, const zorvek::Vector& in, double value) {
  size_t count = 0;
  for (size_t i = 0; i < in.size; ++i) count += in[i] == value;
  out = zorvek::Vector(count);
  count = 0;
  for (size_t i = 0; i < in.size; ++i)
    if (in[i] == value) out[count++] = static_cast<double>(i);
}

// Indices outside the input are skipped, so the output can be shorter than indices. Both passes
// must use the same test, or the fill would not match the counted size.
void EmberOrv::getByIndex(zorvek::Vector& out, const zorvek::Vector& in, const zorvek::Vector& indices) {
  size_t count = 0;
  for (size_t k = 0; k < indices.size; ++k) count += indices[k] >= 0.0 && indices[k] < static_cast<double>(in.size);
  out = zorvek::Vector(count);
  count = 0;
  for (size_t k = 0; k < indices.size; ++k)
    if (indices[k] >= 0.0 && indices[k] < static_cast<double>(in.size)) out[count++] = in[static_cast<size_t>(indices[k])];
}

void EmberOrv::geometricalSelection() {
  // Thins the samples out evenly over direction. Elevation is cut into bands and each band into
  // azimuth cells; of every occupied cell the sample nearest to its middle is kept.
  EmberOrvState& s = *m_state;
  zorvek::Vector azimuth, elevation;
  s.cart2sph(azimuth, elevation);
  const size_t n = azimuth.size;
  const int bins = m_params->elevationBins;
  const double e1 = bins - 1.0;

  // Band and elevation fraction of every sample; a sample without a finite band
  // (a compensation that has already failed) belongs to none.
  zorvek::Vector band(n), fraction(n);
  for (size_t i = 0; i < n; ++i) {
    // Maps elevations from -π/2 to π/2 onto 0 to bins - 1. With 10 bins, elevation 0 gives 4.5, so
    // band 4 and fraction 0.5, while the upper pole gives 9 and falls into the last band.
    const double e = elevation[i] * e1 / kPi + e1 / 2.0;
    if (!std::isfinite(e) || !std::isfinite(azimuth[i])) {
      // The band loop starts at 0, so -1 matches none, and the unset fraction is never read.
      band[i] = -1.0;
      continue;
    }
    band[i] = std::floor(e);
    fraction[i] = e - band[i];
  }

  if (s.selection.size != n) s.selection = zorvek::Vector(n);
  ZvVector_setZero(&s.selection);
  uint64_t count = 0;
  zorvek::Vector members, az, frac, cells, values, labels;
  for (int k = 0; k < bins; ++k) {
    double cellsInBand;
    if (s.map3D) {
      // Cells are shared out by the area of the spherical band, so bands near the poles get fewer.
      // With 2 elevation bins and 8 azimuth bins, each band has area 2π and gets 16 / 4π · 2π = 8
      // cells. The result need not be a whole number.
      const double sk = (k + 1) * kPi / bins, sk1 = k * kPi / bins;
      const double area = std::fabs(2.0 * kPi * (std::cos(sk) - std::cos(sk1)));
      cellsInBand = bins * m_params->azimuthBins3D / (4.0 * kPi) * area;
    } else {
      cellsInBand = m_params->azimuthBins2D;
    }
    getIndex(members, band, static_cast<double>(k));
    if (members.size == 0) continue;
    getByIndex(az, azimuth, members);
    getByIndex(frac, fraction, members);
    cells = zorvek::Vector(members.size);
    zorvek::Vector azFraction(members.size);
    for (size_t j = 0; j < members.size; ++j) {
      // The same mapping as for elevation: with 8 cells, azimuth 0 gives 3.5, so cell 3 with
      // fraction 0.5.
      const double a = az[j] * (cellsInBand - 1.0) / (2.0 * kPi) + (cellsInBand - 1.0) / 2.0;
      cells[j] = std::floor(a);
      azFraction[j] = a - cells[j];
    }
    // Numbers the occupied cells of this band from 0, so the loop below visits no empty ones.
    unique(values, labels, cells);
    for (size_t u = 0; u < values.size; ++u) {
      // Larger than any real distance: both fractions lie in [0, 1), so the squared distance from
      // the middle is at most 0.5. On a tie the earlier sample stays.
      double best = 1000.0;
      size_t winner = 0;
      bool found = false;
      for (size_t j = 0; j < members.size; ++j) {
        if (labels[j] != static_cast<double>(u)) continue;
        const double dg = azFraction[j] - 0.5, df = frac[j] - 0.5;
        const double d = dg * dg + df * df;
        if (d < best) best = d, winner = static_cast<size_t>(members[j]), found = true;
      }
      if (!found) continue;
      // A sample belongs to one cell of one band, so no winner is marked twice and count equals
      // the number of ones in the selection.
      s.selection[winner] = 1.0;
      ++count;
    }
  }
  // Must come before makeSelection, which stops at this number of rows.
  s.setNSamplesSelection(count);
  s.makeSelection();
  updateOutput();
}

// ---- Three-dimensional solution ---------------------------------------------------------------

void EmberOrv::rotationAlignment3D() {
  // Finds the rotation and the dip value that make the turned field directions agree with the
  // vertical samples, then applies the rotation to D, o and the selected corrected samples.
  EmberOrvState& s = *m_state;
  std::unique_ptr<Problem> problem(new Problem());
  auto* q = new embercore::QuaternionVariable(zorvek::Quaternion(1, 0, 0, 0));
  auto* dip = new embercore::ScalarVariable(0.0);
  problem->makeDense(true);
  problem->setMaxIterations(20, -1);
  // The rotation and the dip are the variables added to the problem. The field directions below
  // are not, whereas refinement3D does add them.
  problem->addVariable(q);
  problem->addVariable(dip);
  for (size_t i = 0; i < s.nSamplesSelection; ++i) {
    auto* u = new embercore::UnitSphereVariable();
    // The guard deletes u if setting its value throws; it lets go just before the measurement
    // takes the pointer.
    std::unique_ptr<embercore::UnitSphereVariable> guard(u);
    u->setValue(unitRow(s.magCorrectedSelection, i));
    guard.release();
    new EmberORV::DipAngleMeasurement(rowOf(s.zvecSelection, i), u, dip, q);
  }
  solveOnly(*problem);
  zorvek::Matrix3x3 r;
  r.setQuat(q->value());
  zorvek::Matrix d(3, 3);
  // Turning D and o by the same r keeps the map consistent, since (R·D)·y + R·o = R·(D·y + o).
  d.setMatMulMat(r, s.D);
  s.D = d;
  zorvek::Vector o(3);
  o.setMatMulVec(r, s.o);
  s.o = o;
  // The stored corrected samples must follow the new D and o, because refinement3D takes its
  // starting directions from them.
  rotateRows(s.magCorrectedSelection, r);
  s.dip = dip->value();
  s.alignment = r;
}

void EmberOrv::refinement3D() {
  EmberOrvState& s = *m_state;
  const size_t m = s.nSamplesSelection;
  std::unique_ptr<Problem> problem(new Problem());
  problem->setMaxIterations(20, -1);
  auto* dv = new embercore::ORVMatrixVariable(s.D);
  auto* ov = new embercore::Vector3Variable(s.o);
  // Starts and stays at no rotation: rotationAlignment3D has already turned D and o, and this
  // variable is not added to the problem.
  auto* q = new embercore::QuaternionVariable(zorvek::Quaternion(1, 0, 0, 0));
  auto* dip = new embercore::ScalarVariable(s.dip);
  // The shared variables belong to the problem from the start, so that nothing leaks
  // when a sample fails.
  problem->addVariable(dv);
  problem->addVariable(ov);
  problem->addVariable(dip);
  // Nothing else owns q until a dip measurement takes it. With no samples the guard deletes it at
  // the end.
  std::unique_ptr<embercore::QuaternionVariable> qGuard(q);
  const zorvek::Matrix sm = sigma(m_params->stdDevMagnetic3D), sd = sigma(m_params->stdDevDipAngle3D);
  std::vector<embercore::UnitSphereVariable*> fields;
  std::vector<EmberORV::MagneticMeasurement*> magnetic;
  std::vector<EmberORV::DipAngleMeasurement*> dips;
  // With the room reserved, push_back does not allocate, so it cannot throw and lose the object
  // just created.
  fields.reserve(m), magnetic.reserve(m), dips.reserve(m);
  for (size_t i = 0; i < m; ++i) {
    auto* h = new embercore::UnitSphereVariable();
    std::unique_ptr<embercore::UnitSphereVariable> guard(h);
    h->setValue(unitRow(s.magCorrectedSelection, i));
    problem->addVariable(guard.release());
    fields.push_back(h);
    // Both measurements of a sample share the direction h, which links the magnetic model to the
    // dip angle.
    magnetic.push_back(new EmberORV::MagneticMeasurement(rowOf(s.magSelection, i), h, dv, ov));
    magnetic.back()->setStandardDeviation(sm);
    dips.push_back(new EmberORV::DipAngleMeasurement(rowOf(s.zvecSelection, i), h, dip, q));
    // Gives q up after the first measurement; in later rounds the guard is already empty and the
    // call has no effect.
    qGuard.release();
    dips.back()->setStandardDeviation(sd);
  }
  solveOnly(*problem);
  double lambda = 0.0;
  // lambda is filled by the call but not used further; the iteration count is kept.
  m_refinementIterations = problem->getFinalTotalIterationsAndLamda(lambda);
  s.D = dv->value();
  s.o = ov->value();
  for (size_t i = 0; i < m; ++i) {
    for (size_t k = 0; k < magnetic[i]->m_residual.size; ++k)
      s.addNormalizedResidualMagnetic(magnetic[i]->m_residual[k], i, k);
    if (dips[i]->m_residual.size) s.addNormalizedResidualDipAngle(dips[i]->m_residual[0], i);
    // The estimated unit direction becomes the model value for this sample.
    const zorvek::VectorF<3> h(fields[i]->value());
    for (size_t k = 0; k < 3; ++k) s.addMagModel(h[k], i, k);
  }
}

// ---- Two-dimensional solution -----------------------------------------------------------------

void EmberOrv::rotationAlignment2D() {
  // Planar counterpart of rotationAlignment3D. D, o and the corrected samples stay as they are;
  // the rotation and the elevation are just stored, as the starting point for refinement2D.
  EmberOrvState& s = *m_state;
  std::unique_ptr<Problem> problem(new Problem());
  auto* q = new embercore::QuaternionVariable(zorvek::Quaternion(1, 0, 0, 0));
  auto* theta = new embercore::ScalarVariable(0.0);
  problem->makeDense(true);
  problem->setMaxIterations(20, -1);
  problem->addVariable(q);
  problem->addVariable(theta);
  for (size_t i = 0; i < s.nSamplesSelection; ++i) {
    auto* c = new embercore::UnitCircleVariable();
    std::unique_ptr<embercore::UnitCircleVariable> guard(c);
    c->setValue(planarRow(s.magCorrectedSelection, i));
    guard.release();
    new EmberORV::VerticalMeasurement2D(rowOf(s.zvecSelection, i), c, theta, q);
  }
  solveOnly(*problem);
  s.alignment.setQuat(q->value());
  s.elevation = theta->value();
}

void EmberOrv::refinement2D() {
  EmberOrvState& s = *m_state;
  const size_t m = s.nSamplesSelection;
  // The plane n·m = 1 through the raw selected samples.
  zorvek::Vector normal(3);
  {
    // One row per sample, solved in the least squares sense for the normal. Its length is the
    // inverse distance from the origin: the plane z = 2 gives (0, 0, 0.5). Without samples the
    // solve is skipped.
    zorvek::Matrix a(s.magSelection);
    zorvek::Vector ones(m);
    for (size_t i = 0; i < m; ++i) ones[i] = 1.0;
    if (m) normal.setSolveQR(ones, a);
  }
  std::unique_ptr<Problem> problem(new Problem());
  problem->setMaxIterations(20, -1);
  auto* dv = new EmberORV::MatrixVariable2D(s.D, normal);
  problem->addVariable(dv);
  zorvek::Vector o2(2);
  // The planar model has two field components, so the third element of the offset is left out.
  o2[0] = s.o[0], o2[1] = s.o[1];
  auto* ov = new embercore::Vector2Variable(o2);
  problem->addVariable(ov);
  zorvek::Quaternion start;
  // Continues from the result of rotationAlignment2D. Unlike in refinement3D, the rotation is a
  // variable of the problem here and is written back after the solve.
  start.setRmat(s.alignment);
  auto* qv = new embercore::QuaternionVariable(start);
  problem->addVariable(qv);
  auto* theta = new embercore::ScalarVariable(s.elevation);
  problem->addVariable(theta);
  const zorvek::Matrix sm = sigma(m_params->stdDevMagnetic2D), sv = sigma(m_params->stdDevVertical2D);
  std::vector<embercore::UnitCircleVariable*> directions;
  std::vector<EmberORV::MagneticMeasurement*> magnetic;
  std::vector<EmberORV::VerticalMeasurement2D*> verticals;
  directions.reserve(m), magnetic.reserve(m), verticals.reserve(m);
  for (size_t i = 0; i < m; ++i) {
    auto* c = new embercore::UnitCircleVariable();
    std::unique_ptr<embercore::UnitCircleVariable> guard(c);
    c->setValue(planarRow(s.magCorrectedSelection, i));
    problem->addVariable(guard.release());
    directions.push_back(c);
    magnetic.push_back(new EmberORV::MagneticMeasurement(rowOf(s.magSelection, i), c, dv, ov));
    magnetic.back()->setStandardDeviation(sm);
    verticals.push_back(new EmberORV::VerticalMeasurement2D(rowOf(s.zvecSelection, i), c, theta, qv));
    verticals.back()->setStandardDeviation(sv);
  }
  solveOnly(*problem);
  double lambda = 0.0;
  m_refinementIterations = problem->getFinalTotalIterationsAndLamda(lambda);
  s.alignment.setQuat(qv->value());
  s.D = dv->value();
  s.o = ov->value();
  for (size_t i = 0; i < m; ++i) {
    for (size_t k = 0; k < magnetic[i]->m_residual.size; ++k)
      s.addNormalizedResidualMagnetic(magnetic[i]->m_residual[k], i, k);
    for (size_t k = 0; k < verticals[i]->m_residual.size; ++k)
      s.addNormalizedResidualZvector(verticals[i]->m_residual[k], i, k);
    const zorvek::Vector& c = directions[i]->value();
    s.addMagModel(c[0], i, 0);
    s.addMagModel(c[1], i, 1);
    // The planar model has no third component yet; formSolution2D turns and lifts these rows
    // later.
    s.addMagModel(0.0, i, 2);
  }
}

void EmberOrv::formSolution2D() {
  // Extends the planar solution to a full 3 x 3 D and a three-element o. The unseen axis gets a
  // gain and an offset, then the yaw and the dip angle from the parameters fix how the plane is
  // turned and lifted. It relies on the D, o, alignment and elevation left by refinement2D.
  EmberOrvState& s = *m_state;
  const double deg = kPi / 180.0;
  zorvek::Vector sv(2);
  zorvek::Matrix u(2, 2), vt(3, 3);
  // D has two rows and rank two at most, so the third row of vt is the direction it cannot see.
  zorvek::lapacke::SVDecomposition(&s.D, &sv, &u, &vt);
  zorvek::Matrix w(3, 3);
  w.setTransposeOf(vt);
  if (w.det3x3() < 0.0) {
    // w and vt are changed together, as each must remain the transpose of the other.
    w.setScaMulMat(-1.0, w);
    vt.setScaMulMat(-1.0, vt);
  }
  if (w(2, 2) < 0.0) {
    // As in ellipseFit, two columns change sign so that the third axis points up and w stays a
    // rotation.
    for (size_t i = 0; i < 3; ++i) w(i, 1) = -w(i, 1), w(i, 2) = -w(i, 2);
    vt.setTransposeOf(w);
  }
  const double mean = 0.5 * (sv[0] + sv[1]);
  // Q: the two rows of D and the unseen direction v3 with the mean gain.
  zorvek::Matrix q(3, 3);
  for (size_t k = 0; k < 3; ++k) {
    q(0, k) = s.D(0, k);
    q(1, k) = s.D(1, k);
    q(2, k) = mean * vt(2, k);
  }
  zorvek::Vector mu(3);
  for (size_t i = 0; i < s.magSelection.rows; ++i)
    for (size_t k = 0; k < 3; ++k) mu[k] += s.magSelection(i, k);
  if (s.magSelection.rows) mu.setScaMulVec(1.0 / static_cast<double>(s.magSelection.rows), mu);
  zorvek::Vector oq(3);
  oq[0] = s.o[0], oq[1] = s.o[1];
  // Chosen so that the mean raw sample maps to 0 along the added axis: the samples lie in the
  // plane, so their out-of-plane part is constant and is removed here.
  oq[2] = -(q(2, 0) * mu[0] + q(2, 1) * mu[1] + q(2, 2) * mu[2]);

  const zorvek::Matrix3x3& r = s.alignment;
  double a[3], b[3];
  for (size_t k = 0; k < 3; ++k) {
    // a is R^T applied to the first column of w, and b is Q applied to the same column.
    a[k] = w(0, 0) * r(0, k) + w(1, 0) * r(1, k) + w(2, 0) * r(2, k);
    b[k] = q(k, 0) * w(0, 0) + q(k, 1) * w(1, 0) + q(k, 2) * w(2, 0);
  }
  // Signed angle in the x-y plane from b to a. For b = (1, 0) and a = (0, 1) it is atan2(1, 0), or
  // 90 degrees.
  const double theta0 = std::atan2(a[1] * b[0] - b[1] * a[0], a[0] * b[0] + a[1] * b[1]);
  const double psi = m_params->yawOffset * deg + theta0;
  const double eps = s.elevation;
  // phi solves sin φ + A·cos φ = B, which is sin ε·sin φ + cos ε·cos ψ·cos φ = sin(dip) divided by
  // sin ε. The elevation must therefore not be 0.
  const double A = std::cos(psi) / std::tan(eps);
  const double B = std::sin(m_params->dipAngle * deg) / std::sin(eps);
  // A real solution needs B² no greater than A² + 1; otherwise the root is NaN and so are D and o.
  const double root = std::sqrt(A * A - B * B + 1.0);
  // k is cos φ. Of the two solutions the positive root gives the larger cosine, so the smaller
  // tilt. With ψ = 0, elevation 30 and dip 60 degrees, A and B are both about 1.732, the root is
  // 1, k is 1 and φ is 0.
  const double k = (root + A * B) / (1.0 + A * A);
  const double phi = std::atan2(B - A * k, k);

  zorvek::Matrix3x3 rz, t;
  rz.setRotateZ(psi);
  t.setMatMulMat(r, rz);
  // t turns by ψ, then by the alignment, and shrinks by cos φ; e adds sin φ along the third column
  // of the alignment. A unit vector in the plane thus keeps length 1, as cos² φ + sin² φ = 1.
  t.setScaMulMat(std::cos(phi), t);
  zorvek::Vector e(3);
  for (size_t i = 0; i < 3; ++i) e[i] = std::sin(phi) * r(i, 2);
  zorvek::Matrix d(3, 3);
  d.setMatMulMat(t, q);
  zorvek::Vector o(3);
  o.setMatMulVec(t, oq);
  // The lift e is added after the turn, so the complete map is t·(Q·y + oq) + e.
  o.setVecAddVec(o, e);
  s.D = d;
  s.o = o;
  if (s.magModel.rows) {
    // The model rows go through the same map as D and o, so that they stay comparable with the
    // corrected samples.
    rotateRows(s.magModel, t);
    for (size_t i = 0; i < s.magModel.rows; ++i)
      for (size_t c = 0; c < 3; ++c) s.magModel(i, c) += e[c];
  }
}
