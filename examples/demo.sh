#!/usr/bin/env bash
# usage: demo.sh BIN-DIR WORK-DIR
#
# Synthesises voices, trains models on some of them, and shows zun-host at work on the others. Fails
# when a verdict is wrong. What it makes stays in WORK-DIR, to be experimented with.
set -euo pipefail
shopt -s inherit_errexit
export LC_ALL=C
# espeak-ng opens a sound server even when it writes to a file, and some of its voices come out
# otherwise while a machine's first calls set one up. Pointing it at none gives the same voices
# everywhere, and so the same figures.
export PULSE_SERVER=unix:/nonexistent

bin=$(realpath "$1")
mkdir -p "$2" && cd "$2"
rm -rf background voices models data

# Voices are variants of espeak-ng's. The models are trained on none of the cast.
readonly BACKGROUND=(f1 f2 f4 f5 m1 m2 m4 m7)
readonly NAMES=(Ada Ben Cleo Dan)
declare -rA CAST=([Ada]=Alicia [Ben]=m3 [Cleo]=shelby [Dan]=Michael)
readonly HEAD_COLD=(pitch -40 lowpass -1 2500)

fail() { echo "demo: $*" >&2 && exit 1; }
heading() { printf '\n%s\n' "$*"; }
row() { printf '  %-16s%-11s%-17s%-17s%-17s%s\n' "$@" | sed 's/ *$//'; }

# speak VOICE TAKE FILE [SOX-EFFECT...]. Each take has a pace and a tune of its own.
speak() {
  mkdir -p "${3%/*}"
  espeak-ng -v "en+$1" -s $((160 + $2 * 7 % 30)) -p $((45 + $2 * 5 % 11)) --stdout \
    "Tuvo tuvo, are you awake?" | sox -R -V1 - -r 16000 -b 16 "$3" gain -6 "${@:4}"
}

# background_speakers VOICE: three speakers of different sizes.
background_speakers() {
  local cents take
  for cents in -300 +0 +300; do
    for take in {0..5}; do
      speak "$1" "$take" "background/$1$cents/phrase_$take.wav" pitch "$cents"
    done
    printf '%s\t%s\n' "$1$cents" "${1:0:1}" >>background/speakers.tsv
  done
}

make_voices() {
  local voice name take job jobs=()
  echo "Making voices with espeak-ng"
  for voice in "${BACKGROUND[@]}"; do
    background_speakers "$voice" &
    jobs+=($!)
  done
  for name in "${NAMES[@]}"; do
    for take in {1..4}; do speak "${CAST[$name]}" "$take" "voices/$name$take.wav"; done
  done
  for take in {5..8}; do speak "${CAST[Ada]}" "$take" "voices/Ada$take.wav" "${HEAD_COLD[@]}"; done
  for job in "${jobs[@]}"; do wait "$job"; done
}

train_models() {
  echo "Training models with zun-model-tool"
  "$bin/zun-model-tool" --mixtures 64 background models 2>&1 | sed -u 's/^/  /'
}

# use SCORER: selects its configuration, with learning switched on, and forgets all enrolments.
use() {
  sed '/"EnableAutoLearn"/s/false/true/' "models/scorers/$1.json" >models/zun_domainDict_03.dat
  rm -rf data
}

host() { "$bin/zun-host" --models models --data data "$@"; }

# enroll NAME [OPTION...]: prints the user's id, if the scorer has users.
enroll() { host enroll "${@:2}" "voices/$1"{1,2,3}.wav | cut -s -d ' ' -f 2; }

# verify TAKE VERDICT [OPTION...]: prints the scores, and fails on any other verdict.
verify() {
  local reply
  reply=$(host verify "${@:3}" "voices/$1.wav") || (($? == 1))
  [[ ${reply%%$'\n'*} == "$2" ]] || fail "$1.wav should be \"$2\", but is: $reply"
  sed 1d <<<"$reply"
}

# Both read what verify prints.
scores() { awk '{ printf "%s%.0f", (NR > 1 ? "/" : ""), $3 }'; }
thresholds() { awk '{ printf "%s%.0f", (NR > 1 ? "/" : ""), $5 }'; }

declare -A THRESHOLD

show_one_owner() {
  local scorer name verdict figures cells
  heading "Ada enrols with three takes. Then everybody says the phrase once more."
  row "" threshold "${NAMES[@]}"
  for scorer in gmm xvector_plda xvector_cosine fused; do
    use "$scorer"
    enroll Ada
    cells=()
    for name in "${NAMES[@]}"; do
      [[ $name == Ada ]] && verdict=accepted || verdict=rejected
      figures=$(verify "${name}4" "$verdict")
      cells+=("$verdict $(scores <<<"$figures")")
    done
    THRESHOLD[$scorer]=$(thresholds <<<"$figures")
    row "$scorer" "${THRESHOLD[$scorer]}" "${cells[@]}"
  done
  echo "  (fused: x-vector/GMM. The GMM gives a second opinion when the x-vector rejects.)"
}

declare -A USER_ID

# identify LABEL [OPTION...]: asks of everybody who it is. The right answers are in USER_ID.
identify() {
  local name verdict cells=()
  for name in "${NAMES[@]}"; do
    if [[ -v USER_ID[$name] ]]; then
      verdict="accepted ${USER_ID[$name]}" && cells+=("it is $name")
    else
      verdict=rejected && cells+=("a stranger")
    fi
    verify "${name}4" "$verdict" "${@:2}" >/dev/null
  done
  row "$1" "" "${cells[@]}"
}

show_several_users() {
  local scorer name options
  heading "Ada, Ben and Cleo share a device, until Ben is deleted. Who is speaking?"
  row "" "" "${NAMES[@]}"
  for scorer in rvector multi_speaker; do
    use "$scorer"
    # The r-vector scorer names its users and decides; the multi-speaker scorer leaves both to us.
    for name in Ada Ben Cleo; do
      [[ $scorer == rvector ]] && options=() || options=(--user "$name")
      USER_ID[$name]=$(enroll "$name" "${options[@]}")
    done
    [[ $scorer == rvector ]] && options=() || options=(--threshold "${THRESHOLD[xvector_plda]}")
    identify "$scorer" "${options[@]}"
    host delete "${USER_ID[Ben]}" >/dev/null
    unset 'USER_ID[Ben]'
    identify "  without Ben" "${options[@]}"
  done
}

show_learning() {
  local before after take
  heading "Ada has a cold. The engine learns from three of her wake-ups, and scores a fourth."
  use xvector_plda
  enroll Ada
  before=$(verify Ada8 accepted | scores)
  for take in 5 6 7; do verify "Ada$take" accepted --learn >/dev/null; done
  after=$(verify Ada8 accepted | scores)
  ((after > before)) || fail "learning took the score from $before to $after"
  printf '  %-16s%s before learning, %s after\n' xvector_plda "$before" "$after"
}

make_voices
train_models
show_one_owner
show_several_users
show_learning
