// Decoding against an independent decoder: layouts written in the definition
// language and for python3-construct (reference/gen_message_decoding.py), random
// data decoded by both; the numbers in the decoded text must be construct's.
#include "message_test_helpers.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cmath>
#include <fstream>
#include <map>

// Definitions and layouts are collected from the whole file before any case is decoded, so the
// order of its lines does not matter.
TEST(MessageDecodingReference, NumbersAgreeWithConstruct) {
  std::ifstream in(ZV_TEST_SOURCE_DIR "/tests/reference/message_decoding.txt");
  ASSERT_TRUE(in.good());
  std::string definitions;
  std::map<int, std::string> layouts;
  std::vector<std::string> cases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("def ", 0) == 0) definitions += line.substr(4) + "\n";
    if (line.rfind("layout ", 0) == 0) {
      // "layout " is seven characters long; the number runs from there to the next space, and the
      // rest is the data format.
      size_t const space = line.find(' ', 7);
      layouts[std::stoi(line.substr(7, space - 7))] = line.substr(space + 1);
    }
    if (line.rfind("case ", 0) == 0) cases.push_back(line.substr(5));
  }
  for (auto const& layout : layouts)
    definitions += "mid,Layout,0" + std::to_string(layout.first) + "," + layout.second + "\n";
  // Each layout became a message id made of "0" and its number, so layout numbers must stay below
  // 10 to form one byte.
  auto table = readDefinitions(definitions);

  // Finds each number in the decoded text, without exponents. Digits inside a label would count as
  // well, so the layouts must not use them there.
  QRegularExpression const number(QStringLiteral("-?\\d+(\\.\\d+)?"));
  std::map<int, int> checked;
  for (std::string const& c : cases) {
    std::istringstream fields(c);
    int layout;
    std::string data;
    // A case holds the layout number, the data as one hex word, and then the expected numbers up
    // to the end of the line.
    fields >> layout >> data;
    std::vector<double> expected;
    double v;
    while (fields >> v) expected.push_back(v);

    std::string const mid = "0" + std::to_string(layout);
    std::string const text = decode(*table, "mid", mid.c_str(), data.c_str());
    SCOPED_TRACE(text);
    std::vector<double> found;
    auto matches = number.globalMatch(QString::fromStdString(text));
    while (matches.hasNext()) found.push_back(matches.next().captured(0).toDouble());
    // Must stop the test on a mismatch, because the loop below indexes both vectors with the same
    // i.
    ASSERT_EQ(found.size(), expected.size());
    for (size_t i = 0; i < found.size(); ++i) {
      // Eight decimals are printed; integers must agree exactly.
      double const tolerance = 0.50001e-8 + 1e-15 * std::fabs(expected[i]);
      // The fixed part covers rounding to eight decimals; the relative part allows for double
      // precision and adds 1e-9 at one million.
      EXPECT_NEAR(found[i], expected[i], tolerance) << i;
    }
    // Matching numbers alone would not reveal bytes the layout left unread.
    EXPECT_EQ(text.find("too much data"), std::string::npos);
    ++checked[layout];
  }
  // Keeps a shortened or empty reference file from passing without any checks.
  EXPECT_EQ(checked.size(), 4u);
  for (auto const& n : checked) EXPECT_GE(n.second, 40);
}
