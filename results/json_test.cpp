#include "results/json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/format.h"

namespace brelvan::results {
namespace {

TEST(JsonNumbers, AFloatIsWrittenInItsShortestFormAndReadsBackAsThatFloat) {
  // A spread of bit patterns over every exponent, and the values the analysis meets.
  std::vector<float> values = {0.1f, 0.6f, -36.501f, 11573.0f, 1e-38f, 3.4028235e38f, -0.0f,
                               1.0f / 3.0f, 16777217.0f, 2.441335e-07f};
  for (std::uint32_t bits = 1; bits < 0x7f800000u; bits += 0x00012345u) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    values.push_back(f);
    values.push_back(-f);
  }
  for (const float f : values) {
    const std::string text = dump(Json(number(f)));
    const float back = static_cast<float>(std::strtod(text.c_str(), nullptr));
    ASSERT_EQ(std::memcmp(&back, &f, sizeof f), 0) << text << " for " << shortest(f);
    // Digits only: nlohmann writes 11573.0 where the shortest form is 11573.
    const auto digits = [](const std::string& s) {
      const std::string mantissa = s.substr(0, s.find_first_of("eE"));
      std::string d;
      for (char c : mantissa)
        if (c >= '0' && c <= '9') d += c;
      d.erase(0, std::min(d.find_first_not_of('0'), d.size()));
      while (!d.empty() && d.back() == '0') d.pop_back();
      return d;
    };
    EXPECT_EQ(digits(text), digits(shortest(f))) << text << " for " << shortest(f);
  }
  EXPECT_TRUE(Json(number(std::nanf(""))).is_null());
  EXPECT_TRUE(Json(number(-INFINITY)).is_null());
}

TEST(JsonNumbers, ABoundThatIsAWidenedFloatIsWrittenAsThatFloatAndOthersInFull) {
  const struct {
    double bound;
    const char* text;
  } cases[] = {
      {static_cast<double>(6108.29f), "6108.29"},      // a data time
      {static_cast<double>(-36.50135f), "-36.50135"},  // a level at its float estimate
      {11019.0, "11019.0"},
      {-37.06795692204497, "-37.06795692204497"},      // a bound found in double
      {0.1, "0.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(bound_number(c.bound)), c.text) << c.text;
  EXPECT_TRUE(bound_number(std::nan("")).is_null());
}

// A ramp with a wobble, 24 points, analysed without a bootstrap.
engine::Result small_analysis() {
  std::vector<float> t, x;
  for (int k = 0; k < 24; ++k) {
    const float level = k < 8 ? 3.0f : k > 15 ? 4.0f : 3.0f + static_cast<float>(k - 8) / 8.0f;
    t.push_back(static_cast<float>(2 * k));
    x.push_back(level + 0.1f * std::sin(1.7f * static_cast<float>(k)));
  }
  engine::BootstrapRequest boot;
  boot.B = 0;
  return engine::analyse(engine::series_from_arrays(t, x), engine::FitRequest{}, boot);
}

// The commands and the Python module build their objects from these routines: a series from no
// file differs only in "file", and a window's object is its name and then the whole object.
TEST(ResultsJson, AWindowIsItsNameBeforeTheObjectAndAMissingFileIsNull) {
  const engine::Result r = small_analysis();
  const std::string with_file = dump(result_json(r, "ramp.txt"));
  const std::string without = dump(result_json(r, std::nullopt));
  ASSERT_EQ(with_file.rfind(R"({"version":"1.2","file":"ramp.txt","n":24,)", 0), 0) << with_file;
  std::string named_file = without;
  named_file.replace(without.find("null"), 4, R"("ramp.txt")");
  EXPECT_EQ(named_file, with_file);
  EXPECT_EQ(dump(window_json("early", result_json(r, std::nullopt))),
            R"({"name":"early",)" + without.substr(1));

  struct Case {
    Json object;
    const char* text;
  };
  const Case cases[] = {
      {error_json("a.txt", "no points"), R"({"version":"1.2","file":"a.txt","error":"no points"})"},
      {window_json("late", error_json(std::nullopt, "no points")),
       R"({"name":"late","version":"1.2","file":null,"error":"no points"})"},
      {lag_error_json("late", "no points"), R"({"name":"late","error":"no points"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump(c.object), c.text);
}

// Names, paths and messages are bytes; the text is valid JSON whatever they hold, each byte that
// is not UTF-8 one U+FFFD, valid UTF-8 and the escapes JSON needs kept.
TEST(ResultsJson, BytesThatAreNotUtf8BecomeReplacementCharactersAndTheTextParses) {
  const std::string fffd = "\xEF\xBF\xBD";
  Json object = window_json("w\xFE", error_json("s\xFF.txt", "line 2: \"\xC3\xA9\r\xC3\""));
  object["k\x80"] = 1;
  const std::string text = dump(object);
  const Json back = Json::parse(text);  // throws on invalid UTF-8
  EXPECT_EQ(back["name"], "w" + fffd);
  EXPECT_EQ(back["file"], "s" + fffd + ".txt");
  EXPECT_EQ(back["error"], "line 2: \"\xC3\xA9\r" + fffd + "\"");
  EXPECT_EQ(back["k" + fffd], 1);
}

// A posterior without weight keeps its object, every number null, as the warnings explain.
TEST(ResultsJson, APosteriorWithoutWeightIsWrittenWithNulls) {
  engine::Series flat;
  for (int i = 0; i < 12; ++i) {
    flat.t.push_back(static_cast<float>(i));
    flat.x.push_back(2.0f);
  }
  engine::FitRequest request;
  request.noise = engine::Noise{engine::NoiseKind::constant, 0.5f, {}};
  request.estimator = engine::Estimator::posterior;
  engine::BootstrapRequest boot;
  boot.B = 0;
  const Json j = result_json(engine::analyse(flat, request, boot), std::nullopt);
  const Json& p = j["posterior"];
  EXPECT_EQ(dump(p["median"]),
            R"({"t1":null,"x1":null,"t2":null,"x2":null,"duration":null,"midpoint":null})");
  EXPECT_EQ(dump(p["95"]["x2"]), "[null,null]");
  EXPECT_EQ(dump(p["edge_mass"]), R"({"t1":null,"t2":null,"either":null,"prior":null})");
}

TEST(ResultsJson, WhichComesFirstByTheSignOfTheLagAndWhetherTimesAreAges) {
  struct Case {
    float lag;
    bool ages;
    const char* first;
  };
  const Case cases[] = {{-7.5f, false, "b"},     {7.5f, false, "a"},
                        {-7.5f, true, "a"},      {7.5f, true, "b"},
                        {0.0f, false, "neither"}, {-0.0f, true, "neither"}};
  for (const Case& c : cases)
    EXPECT_STREQ(precedes(c.lag, c.ages), c.first) << c.lag << " ages " << c.ages;
}

}  // namespace
}  // namespace brelvan::results
