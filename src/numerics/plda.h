#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "numerics/matrix.h"

namespace Tonmerk::Zun {

// Probabilistic linear discriminant analysis, with kaldi's numbers: how much likelier it is that
// two embeddings come from one speaker than from two.
//
// Preparing an embedding costs a matrix product; scoring two prepared ones is a single pass over
// them. So prepare each once:
//
//   const auto test = plda.PrepareTest(embedding);
//   for (const Plda::Speaker& speaker : enrolled) Consider(Plda::Score(speaker, *test));
//
// The const operations are safe from any thread. Nothing here logs.
class Plda {
 public:
  // Where the embeddings of an enrolled speaker are expected to fall.
  struct Speaker {
    std::vector<double> mean;
    std::vector<double> precision;
    double logDeterminant = 0;  // Of the covariance.
  };

  // An embedding under test.
  struct Test {
    std::vector<double> point;
    double logLikelihoodOfAnyone = 0;
  };

  // `transform` leads into the space where the covariance within a speaker is the identity and that
  // between speakers is the diagonal `psi`. Nothing unless the three have one dimension, above 0,
  // and finite values.
  static std::optional<Plda> Create(std::vector<double> mean, DoubleMatrix transform,
                                    std::vector<double> psi);

  // The model with `factor` times the covariance between speakers added to that within a speaker.
  // Nothing unless `factor` is from 0 to 1.
  std::optional<Plda> Smoothed(double factor) const;

  size_t Dim() const { return mean_.size(); }
  const std::vector<double>& Mean() const { return mean_; }
  const DoubleMatrix& Transform() const { return transform_; }
  const std::vector<double>& Psi() const { return psi_; }
  const std::vector<double>& Offset() const { return offset_; }  // -(transform x mean)

  // `embedding` is the mean of `count` utterances; a count of 0 is taken as 1. These answer nothing
  // when its dimension is not the model's or it has no direction in the model's space, as under a
  // model of all zeros.
  std::optional<Speaker> PrepareSpeaker(std::span<const float> embedding, uint32_t count) const;
  std::optional<Test> PrepareTest(std::span<const float> embedding) const;

  // The log-likelihood ratio of two embeddings that one model prepared. Nothing unless it is
  // finite.
  static std::optional<double> Score(const Speaker& speaker, const Test& test);

  // The first step of preparing: `embedding` in the model's space, at the length expected there.
  std::optional<std::vector<float>> Project(std::span<const float> embedding, uint32_t count) const;

 private:
  Plda(std::vector<double> mean, DoubleMatrix transform, std::vector<double> psi);

  std::vector<double> mean_;
  DoubleMatrix transform_;
  std::vector<double> psi_;
  std::vector<double> offset_;
  double logDeterminantOfAnyone_;
};

}  // namespace Tonmerk::Zun
