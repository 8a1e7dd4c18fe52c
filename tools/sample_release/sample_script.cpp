// Sample script text in CP932. A script is a run of lines, each ended by
// CR LF; text lines carry a control byte in front (0x01 text, 0x02 speaker)
// and 0x03 (wait for a click) before the line end, commands are half-width
// ASCII, and 0x1A closes each scene and the file.
#include <cstdio>
#include <iterator>
#include <string>

#include "sample_release/sample_content.h"

namespace {

const char* const Speakers[] = {
    "\x83\x8A\x81\x5B\x83\x6C",          // リーネ
    "\x83\x4A\x83\x43\x83\x8B",          // カイル
    "\x83\x47\x83\x8B\x83\x55",          // エルザ
    "\x83\x4B\x83\x8B\x83\x68",          // ガルド
    "\x83\x7E\x83\x8A\x83\x41",          // ミリア
    "\x83\x5A\x83\x43\x83\x93",          // セイン
    "\x83\x8D\x83\x45\x83\x46\x83\x8B",  // ロウェル
    "\x83\x74\x83\x42\x83\x49\x83\x69",  // フィオナ
    "\x91\xBA\x92\xB7",                  // 村長
    "\x95\xBA\x8E\x6D",                  // 兵士
    "\x8F\xA4\x90\x6C",                  // 商人
    "\x98\x56\x94\x6B",                  // 老婆
    "\x8F\xAD\x8F\x97",                  // 少女
    "\x8B\x52\x8E\x6D\x92\x63\x92\xB7",  // 騎士団長
    "\x81\x48\x81\x48\x81\x48",          // ？？？
    "\x83\x86\x83\x8A\x83\x45\x83\x58",  // ユリウス
    "\x83\x41\x83\x8B\x83\x7D",          // アルマ
    "\x83\x6C\x83\x8A\x83\x58",          // ネリス
    "\x83\x66\x83\x42\x83\x49\x83\x93",  // ディオン
    "\x8E\x69\x8D\xD5",                  // 司祭
    "\x96\xE5\x94\xD4",                  // 門番
    "\x8F\x68\x82\xCC\x8E\xE5\x90\x6C",  // 宿の主人
    "\x96\x82\x93\xB1\x8E\x74",          // 魔導師
};

const char* const Openers[] = {
    "\x82\xCB\x82\xA6",                  // ねえ
    "\x82\xA0\x82\xCC",                  // あの
    "\x82\xDC\x82\xB3\x82\xA9",          // まさか
    "\x82\xE2\x82\xC1\x82\xCF\x82\xE8",  // やっぱり
    "\x82\xE0\x82\xA4",                  // もう
    "\x82\xDC\x82\xBE",                  // まだ
    "\x82\xAB\x82\xC1\x82\xC6",          // きっと
    "\x82\xB8\x82\xC1\x82\xC6",          // ずっと
    "\x8F\xAD\x82\xB5\x82\xBE\x82\xAF",  // 少しだけ
    "\x88\xEA\x8F\x8F\x82\xC9",          // 一緒に
    "\x82\xB7\x82\xAE\x82\xC9",          // すぐに
    "\x82\xBB\x82\xA4\x82\xA9",          // そうか
    "\x82\xC5\x82\xE0",                  // でも
    "\x82\xBE\x82\xA9\x82\xE7",          // だから
    "\x82\xBB\x82\xEA\x82\xC5\x82\xE0",  // それでも
    "\x82\xA8\x82\xA2",                  // おい
    "\x82\xD3\x82\xD3\x82\xC1",          // ふふっ
    "\x82\xA6\x82\xC1\x82\xC6",          // えっと
    "\x82\xA0\x82\xA0",                  // ああ
    "\x91\xD2\x82\xC1\x82\xC4",          // 待って
};

const char* const Nouns[] = {
    "\x8C\x95",                          // 剣
    "\x96\x82\x96\x40",                  // 魔法
    "\x90\x58",                          // 森
    "\x8F\xE9",                          // 城
    "\x91\xBA",                          // 村
    "\x89\xA4\x8D\x91",                  // 王国
    "\x94\xE0",                          // 扉
    "\x96\xF1\x91\xA9",                  // 約束
    "\x8B\x4C\x89\xAF",                  // 記憶
    "\x92\x87\x8A\xD4",                  // 仲間
    "\x90\xED\x82\xA2",                  // 戦い
    "\x97\xCD",                          // 力
    "\x96\xE9",                          // 夜
    "\x8B\xF3",                          // 空
    "\x95\x97",                          // 風
    "\x8C\xF5",                          // 光
    "\x88\xC5",                          // 闇
    "\x90\x53",                          // 心
    "\x90\xBA",                          // 声
    "\x8E\xE8\x8E\x86",                  // 手紙
    "\x8A\x58",                          // 街
    "\x93\x83",                          // 塔
    "\x88\xE2\x90\xD5",                  // 遺跡
    "\x95\xF3\x90\xCE",                  // 宝石
    "\x8C\xAE",                          // 鍵
    "\x92\x6E\x90\x7D",                  // 地図
    "\x97\xB7",                          // 旅
    "\x8F\x9D",                          // 傷
    "\x96\xF2",                          // 薬
    "\x96\x82\x95\xA8",                  // 魔物
    "\x95\xEA\x82\xB3\x82\xF1",          // 母さん
    "\x95\x83\x82\xB3\x82\xF1",          // 父さん
    "\x8E\x9E\x8A\xD4",                  // 時間
    "\x90\xA2\x8A\x45",                  // 世界
    "\x8C\xBE\x97\x74",                  // 言葉
    "\x97\x9D\x97\x52",                  // 理由
    "\x93\x9A\x82\xA6",                  // 答え
    "\x8B\x43\x94\x7A",                  // 気配
    "\x91\xAB\x89\xB9",                  // 足音
    "\x89\x4A",                          // 雨
    "\x8C\x8E",                          // 月
    "\x90\xAF",                          // 星
    "\x82\xA0\x82\xC8\x82\xBD",          // あなた
    "\x8E\x84",                          // 私
    "\x96\x6C",                          // 僕
    "\x89\xB4",                          // 俺
    "\x82\xDD\x82\xF1\x82\xC8",          // みんな
    "\x82\xB1\x82\xCC\x8F\xEA\x8F\x8A",  // この場所
    "\x82\xA0\x82\xCC\x93\xFA",          // あの日
    "\x8D\xA1\x96\xE9",                  // 今夜
    "\x96\xBE\x93\xFA",                  // 明日
    "\x82\xB1\x82\xB1",                  // ここ
    "\x8C\xFC\x82\xB1\x82\xA4",          // 向こう
    "\x8C\x8B\x8A\x45",                  // 結界
    "\x95\x95\x88\xF3",                  // 封印
    "\x90\xB8\x97\xEC",                  // 精霊
    "\x8D\xD5\x92\x64",                  // 祭壇
    "\x8C\xCE",                          // 湖
    "\x8B\xB4",                          // 橋
    "\x96\xE5",                          // 門
    "\x8D\xD4",                          // 砦
    "\x92\x4A",                          // 谷
    "\x93\xB4\x8C\x41",                  // 洞窟
    "\x90\x5F\x93\x61",                  // 神殿
    "\x91\x44",                          // 船
    "\x8D\x60",                          // 港
    "\x89\xD7\x95\xA8",                  // 荷物
    "\x90\x48\x8E\x96",                  // 食事
    "\x8E\xF0\x8F\xEA",                  // 酒場
    "\x8F\x68",                          // 宿
    "\x95\x90\x8A\xED",                  // 武器
    "\x8F\x82",                          // 盾
    "\x8A\x5A",                          // 鎧
    "\x8B\x7C",                          // 弓
    "\x96\xEE",                          // 矢
    "\x89\x8A",                          // 炎
    "\x95\x58",                          // 氷
    "\x97\x8B",                          // 雷
    "\x91\xE5\x92\x6E",                  // 大地
    "\x8A\x43",                          // 海
    "\x8E\x52",                          // 山
    "\x89\xD4",                          // 花
    "\x96\xD8",                          // 木
    "\x91\x90\x8C\xB4",                  // 草原
    "\x8D\xBB\x94\x99",                  // 砂漠
    "\x89\xA4",                          // 王
    "\x95\x50",                          // 姫
    "\x8B\x52\x8E\x6D",                  // 騎士
    "\x8F\xA4\x89\xEF",                  // 商会
    "\x95\xBA",                          // 兵
    "\x93\x47",                          // 敵
    "\x96\xA1\x95\xFB",                  // 味方
    "\x96\xBD",                          // 命
    "\x96\xB2",                          // 夢
    "\x8A\xE8\x82\xA2",                  // 願い
    "\x8B\x46\x82\xE8",                  // 祈り
    "\x8D\xDF",                          // 罪
    "\x94\xB1",                          // 罰
    "\x90\x5E\x8E\xC0",                  // 真実
    "\x89\x52",                          // 嘘
    "\x89\xDF\x8B\x8E",                  // 過去
    "\x96\xA2\x97\x88",                  // 未来
    "\x89\x5E\x96\xBD",                  // 運命
    "\x90\xBE\x82\xA2",                  // 誓い
    "\x89\x5C",                          // 噂
    "\x94\xE9\x96\xA7",                  // 秘密
    "\x96\xBC\x91\x4F",                  // 名前
    "\x89\xC6\x91\xB0",                  // 家族
    "\x97\x46\x92\x42",                  // 友達
    "\x82\xA0\x82\xA2\x82\xC2",          // あいつ
    "\x8C\x4E",                          // 君
    "\x94\xDE",                          // 彼
    "\x94\xDE\x8F\x97",                  // 彼女
    "\x92\x4E\x82\xA9",                  // 誰か
    "\x89\xBD\x82\xA9",                  // 何か
    "\x82\xB7\x82\xD7\x82\xC4",          // すべて
    "\x8D\xA1\x93\xFA",                  // 今日
    "\x8D\xF0\x93\xFA",                  // 昨日
    "\x92\xA9",                          // 朝
    "\x92\x8B",                          // 昼
    "\x97\x5B\x95\xFB",                  // 夕方
    "\x8B\x47\x90\xDF",                  // 季節
    "\x93\x7E",                          // 冬
    "\x8F\x74",                          // 春
};

const char* const Particles[] = {
    "\x82\xCD",          // は
    "\x82\xAA",          // が
    "\x82\xF0",          // を
    "\x82\xC9",          // に
    "\x82\xC5",          // で
    "\x82\xC6",          // と
    "\x82\xCC",          // の
    "\x82\xE0",          // も
    "\x82\xD6",          // へ
    "\x82\xA9\x82\xE7",  // から
    "\x82\xDC\x82\xC5",  // まで
    "\x82\xE6\x82\xE8",  // より
    "\x82\xC9\x82\xCD",  // には
    "\x82\xC5\x82\xCD",  // では
    "\x82\xC6\x82\xCD",  // とは
};

const char* const Predicates[] = {
    "\x8D\x73\x82\xB1\x82\xA4",                                  // 行こう
    "\x91\xD2\x82\xC1\x82\xC4\x82\xA2\x82\xE9",                  // 待っている
    "\x92\x6D\x82\xE7\x82\xC8\x82\xA2",                          // 知らない
    "\x8C\xA9\x82\xC2\x82\xAF\x82\xBD",                          // 見つけた
    "\x91\xE5\x8F\xE4\x95\x76",                                  // 大丈夫
    "\x82\xA0\x82\xE8\x82\xAA\x82\xC6\x82\xA4",                  // ありがとう
    "\x96\x7B\x93\x96\x82\xC9",                                  // 本当に
    "\x82\xC7\x82\xA4\x82\xB5\x82\xC4",                          // どうして
    "\x95\xAA\x82\xA9\x82\xC1\x82\xBD",                          // 分かった
    "\x90\x4D\x82\xB6\x82\xC4\x82\xE9",                          // 信じてる
    "\x96\xDF\x82\xE7\x82\xC8\x82\xAB\x82\xE1",                  // 戻らなきゃ
    "\x8E\xE7\x82\xE8\x82\xBD\x82\xA2",                          // 守りたい
    "\x96\x59\x82\xEA\x82\xC8\x82\xA2\x82\xC5",                  // 忘れないで
    "\x95\xB7\x82\xB1\x82\xA6\x82\xE9",                          // 聞こえる
    "\x8C\xA9\x82\xA6\x82\xC8\x82\xA2",                          // 見えない
    "\x97\x88\x82\xBD\x82\xCC\x82\xA9",                          // 来たのか
    "\x8E\x6E\x82\xDC\x82\xE9",                                  // 始まる
    "\x8F\x49\x82\xED\x82\xC1\x82\xBD",                          // 終わった
    "\x8B\x7D\x82\xA2\x82\xC5",                                  // 急いで
    "\x93\xA6\x82\xB0\x82\xEB",                                  // 逃げろ
    "\x8F\x95\x82\xAF\x82\xC4",                                  // 助けて
    "\x8D\x6C\x82\xA6\x82\xC4\x82\xA2\x82\xE9",                  // 考えている
    "\x8E\x76\x82\xA2\x8F\x6F\x82\xB5\x82\xBD",                  // 思い出した
    "\x8B\x43\x82\xF0\x82\xC2\x82\xAF\x82\xC4",                  // 気をつけて
    "\x8F\xC1\x82\xA6\x82\xC4\x82\xA2\x82\xAD",                  // 消えていく
    "\x97\x68\x82\xEA\x82\xC4\x82\xA2\x82\xE9",                  // 揺れている
    "\x96\xB0\x82\xC1\x82\xC4\x82\xA2\x82\xE9",                  // 眠っている
    "\x8C\xC4\x82\xF1\x82\xC5\x82\xA2\x82\xE9",                  // 呼んでいる
    "\x93\xAE\x82\xA9\x82\xC8\x82\xA2",                          // 動かない
    "\x8A\x4A\x82\xA9\x82\xC8\x82\xA2",                          // 開かない
    "\x89\xF3\x82\xEA\x82\xBD",                                  // 壊れた
    "\x8B\x50\x82\xA2\x82\xC4\x82\xA2\x82\xE9",                  // 輝いている
    "\x90\xC3\x82\xA9\x82\xBE",                                  // 静かだ
    "\x89\x93\x82\xA2",                                          // 遠い
    "\x8B\xDF\x82\xA2",                                          // 近い
    "\x95\x7C\x82\xA2",                                          // 怖い
    "\x89\xB7\x82\xA9\x82\xA2",                                  // 温かい
    "\x97\xE2\x82\xBD\x82\xA2",                                  // 冷たい
    "\x88\xC3\x82\xA2",                                          // 暗い
    "\x94\xFC\x82\xB5\x82\xA2",                                  // 美しい
    "\x91\x96\x82\xC1\x82\xBD",                                  // 走った
    "\x8B\xA9\x82\xF1\x82\xBE",                                  // 叫んだ
    "\x8F\xCE\x82\xC1\x82\xC4\x82\xA2\x82\xE9",                  // 笑っている
    "\x8B\x83\x82\xA2\x82\xC4\x82\xA2\x82\xBD",                  // 泣いていた
    "\x96\xD9\x82\xC1\x82\xC4\x82\xA2\x82\xBD",                  // 黙っていた
    "\x90\x55\x82\xE8\x95\xD4\x82\xC1\x82\xBD",                  // 振り返った
    "\x95\xE0\x82\xAB\x8F\x6F\x82\xB5\x82\xBD",                  // 歩き出した
    "\x97\xA7\x82\xBF\x8E\x7E\x82\xDC\x82\xC1\x82\xBD",          // 立ち止まった
    "\x8E\xE8\x82\xF0\x90\x4C\x82\xCE\x82\xB5\x82\xBD",          // 手を伸ばした
    "\x96\xDA\x82\xF0\x95\xC2\x82\xB6\x82\xBD",                  // 目を閉じた
    "\x91\xA7\x82\xF0\x82\xCC\x82\xF1\x82\xBE",                  // 息をのんだ
    "\x82\xA4\x82\xC8\x82\xB8\x82\xA2\x82\xBD",                  // うなずいた
    "\x8E\xF1\x82\xF0\x90\x55\x82\xC1\x82\xBD",                  // 首を振った
    "\x82\xBD\x82\xDF\x91\xA7\x82\xF0\x82\xC2\x82\xA2\x82\xBD",  // ため息をついた
    "\x91\xD2\x82\xBF\x82\xAB\x82\xEA\x82\xC8\x82\xA2",          // 待ちきれない
    "\x8B\x96\x82\xB3\x82\xC8\x82\xA2",                          // 許さない
    "\x8F\xF7\x82\xEA\x82\xC8\x82\xA2",                          // 譲れない
    "\x82\xA9\x82\xDC\x82\xED\x82\xC8\x82\xA2",                  // かまわない
    "\x92\x6D\x82\xC1\x82\xC4\x82\xA2\x82\xE9",                  // 知っている
    "\x8A\x6F\x82\xA6\x82\xC4\x82\xA2\x82\xE9",                  // 覚えている
    "\x8C\x88\x82\xDF\x82\xBD\x82\xF1\x82\xBE",                  // 決めたんだ
    "\x96\xF1\x91\xA9\x82\xB7\x82\xE9",                          // 約束する
    "\x8B\xB3\x82\xA6\x82\xC4\x82\xD9\x82\xB5\x82\xA2",          // 教えてほしい
    "\x8D\x73\x82\xA9\x82\xB9\x82\xC8\x82\xA2",                  // 行かせない
    "\x82\xB1\x82\xB1\x82\xC9\x82\xA2\x82\xE9",                  // ここにいる
    "\x88\xAB\x82\xAD\x82\xC8\x82\xA2",                          // 悪くない
    "\x82\xA8\x82\xA9\x82\xB5\x82\xA2",                          // おかしい
    "\x89\xF9\x82\xA9\x82\xB5\x82\xA2",                          // 懐かしい
    "\x94\xDF\x82\xB5\x82\xA2",                                  // 悲しい
    "\x8A\xF0\x82\xB5\x82\xA2",                                  // 嬉しい
};

const char* const Endings[] = {
    "",                                                  // (none)
    "",                                                  // (none)
    "\x82\xBE",                                          // だ
    "\x82\xC5\x82\xB7",                                  // です
    "\x82\xCB",                                          // ね
    "\x82\xE6",                                          // よ
    "\x82\xA9",                                          // か
    "\x82\xC8",                                          // な
    "\x82\xED",                                          // わ
    "\x82\xB3",                                          // さ
    "\x82\xBE\x82\xE6",                                  // だよ
    "\x82\xBE\x82\xCB",                                  // だね
    "\x82\xC5\x82\xB7\x82\xA9",                          // ですか
    "\x82\xC5\x82\xB5\x82\xE5\x82\xA4",                  // でしょう
    "\x82\xA9\x82\xE0\x82\xB5\x82\xEA\x82\xC8\x82\xA2",  // かもしれない
    "\x82\xDD\x82\xBD\x82\xA2",                          // みたい
    "\x82\xF1\x82\xBE",                                  // んだ
    "\x82\xCC\x82\xA9",                                  // のか
};

const char* const Marks[] = {
    "\x81\x42",          // 。
    "\x81\x42",          // 。
    "\x81\x42",          // 。
    "\x81\x49",          // ！
    "\x81\x48",          // ？
    "\x81\x63\x81\x63",  // ……
    "\x81\x5C\x81\x5C",  // ――
    "\x81\x49\x81\x48",  // ！？
};
const char OpenQuote[] = "\x81\x75";   // 「
const char CloseQuote[] = "\x81\x76";  // 」
const char OpenName[] = "\x81\x79";    // 【
const char CloseName[] = "\x81\x7A";   // 】
const char Comma[] = "\x81\x41";       // 、

const char TextMark = '\x01';
const char SpeakerMark = '\x02';
const char WaitMark = '\x03';
const char SceneEnd = '\x1A';
const char LineEnd[] = "\r\n";

// Commands: a format and the upper bounds of its up to three numbers.
struct CommandForm {
    const char* format;
    uint32_t limits[3];
};

const CommandForm CommandForms[] = {
    {"#BG bg%03u", {240, 0, 0}},      {"#BGM %02u", {32, 0, 0}},
    {"#SE se%03u", {180, 0, 0}},      {"#CHR %u %02u %02u", {3, 40, 12}},
    {"#CHR_OFF %u", {3, 0, 0}},       {"#WAIT %u", {120, 0, 0}},
    {"#FADE %u %u", {2, 60, 0}},      {"#VOICE v%02u_%04u", {15, 3000, 0}},
    {"#SHAKE %u", {8, 0, 0}},         {"#FLAG %u %u", {512, 1, 0}},
    {"#IF %u *s%03u", {512, 400, 0}}, {"#JUMP *s%03u", {400, 0, 0}},
};

// Names coined for one script: places and things made of random kanji.
constexpr int CoinedWordCount = 32;

template <size_t N>
const char* Pick(const char* const (&list)[N], SampleRandom& random)
{
    return list[random.Below(N)];
}

// One JIS level-1 kanji: lead bytes 0x89 to 0x97 hold full rows of them.
void AppendKanji(std::string& out, SampleRandom& random)
{
    out += static_cast<char>(random.Between(0x89, 0x97));
    uint32_t trail = random.Between(0x40, 0xFB);
    if (trail >= 0x7F) ++trail;  // 0x7F is no trail byte
    out += static_cast<char>(trail);
}

struct ScriptState {
    SampleRandom& random;
    std::string coined[CoinedWordCount];
    uint32_t scene;
    bool menu;  // a short system script: mostly commands
};

// Scripts below this size drive menus and modes rather than tell the story.
constexpr uint32_t MenuScriptLimit = 4096;

// Mostly common nouns, then the script's own names, now and then a word
// met only once.
void AppendNoun(std::string& out, ScriptState& state)
{
    uint32_t kind = state.random.Below(100);
    if (kind < 22) {
        uint32_t length = state.random.Between(2, 4);
        for (uint32_t i = 0; i < length; ++i) AppendKanji(out, state.random);
    } else if (kind < 50) {
        out += state.coined[state.random.Below(CoinedWordCount)];
    } else {
        out += Pick(Nouns, state.random);
    }
}

void AppendSentence(std::string& out, ScriptState& state)
{
    SampleRandom& random = state.random;
    if (random.Chance(30)) {
        out += Pick(Openers, random);
        out += Comma;
    }
    uint32_t phrases = random.Between(1, 3);
    for (uint32_t i = 0; i < phrases; ++i) {
        AppendNoun(out, state);
        out += Pick(Particles, random);
    }
    out += Pick(Predicates, random);
    out += Pick(Endings, random);
    out += Pick(Marks, random);
}

void AppendCommand(std::string& out, ScriptState& state)
{
    const CommandForm& form = CommandForms[state.random.Below(std::size(CommandForms))];
    uint32_t values[3];
    for (int i = 0; i < 3; ++i) values[i] = state.random.Below(form.limits[i] + 1);
    char line[64];
    std::snprintf(line, sizeof line, form.format, values[0], values[1], values[2]);
    out += line;
    out += LineEnd;
}

void AppendSpeech(std::string& out, ScriptState& state)
{
    out += SpeakerMark;
    out += OpenName;
    out += Pick(Speakers, state.random);
    out += CloseName;
    out += LineEnd;
    out += TextMark;
    out += OpenQuote;
    uint32_t sentences = state.random.Between(1, 2);
    for (uint32_t i = 0; i < sentences; ++i) AppendSentence(out, state);
    out += CloseQuote;
    out += WaitMark;
    out += LineEnd;
}

void AppendNarration(std::string& out, ScriptState& state)
{
    out += TextMark;
    uint32_t sentences = state.random.Between(1, 3);
    for (uint32_t i = 0; i < sentences; ++i) AppendSentence(out, state);
    out += WaitMark;
    out += LineEnd;
}

void AppendSceneStart(std::string& out, ScriptState& state)
{
    char label[16];
    std::snprintf(label, sizeof label, "*s%03u", state.scene++);
    out += label;
    out += LineEnd;
}

void AppendSceneEnd(std::string& out)
{
    out += SceneEnd;
    out += LineEnd;
}

// One block of lines: a few commands, then speech and narration.
void AppendBlock(std::string& out, ScriptState& state)
{
    uint32_t commands = state.menu ? state.random.Between(2, 6) : state.random.Between(0, 3);
    for (uint32_t i = 0; i < commands; ++i) AppendCommand(out, state);
    uint32_t lines = state.menu ? state.random.Between(0, 1) : state.random.Between(1, 6);
    for (uint32_t i = 0; i < lines; ++i) {
        if (state.random.Chance(65))
            AppendSpeech(out, state);
        else
            AppendNarration(out, state);
    }
}

// Brings the text to exactly `size` bytes: a last narration line of the
// words that still fit, evened out with kanji and a half-width full stop,
// then CR LF and 0x1A.
void FinishScript(std::string& out, size_t size, ScriptState& state)
{
    const size_t closing = 3;  // CR LF 0x1A
    if (out.size() + closing + 2 <= size) {
        size_t room = size - closing - out.size();
        std::string line(1, TextMark);
        for (int attempt = 0; attempt < 8; ++attempt) {
            std::string word = attempt % 2 ? Pick(Particles, state.random) : Pick(Nouns, state.random);
            if (line.size() + word.size() <= room) line += word;
        }
        while (line.size() + 2 <= room) AppendKanji(line, state.random);
        if (line.size() < room) line += '.';
        out += line;
    }
    while (out.size() + closing > size && !out.empty()) out.pop_back();
    out += LineEnd;
    out += SceneEnd;
    out.resize(size, SceneEnd);
}

}  // namespace

std::vector<uint8_t> GenerateScript(uint32_t size, SampleRandom& random)
{
    ScriptState state{random, {}, 0, size < MenuScriptLimit};
    for (std::string& word : state.coined) {
        uint32_t length = random.Between(2, 3);
        for (uint32_t i = 0; i < length; ++i) AppendKanji(word, random);
    }

    // Leave room for the closing line, which FinishScript fills to size.
    const size_t reserve = 48;
    std::string out;
    AppendSceneStart(out, state);
    while (out.size() + reserve < size) {
        std::string block;
        AppendBlock(block, state);
        if (state.random.Chance(12)) {
            AppendSceneEnd(block);
            AppendSceneStart(block, state);
        }
        if (out.size() + block.size() + reserve > size) break;
        out += block;
    }
    // Top up with single lines that still fit, so the cut line stays short.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string line;
        AppendNarration(line, state);
        if (out.size() + line.size() + 8 <= size) out += line;
    }
    FinishScript(out, size, state);
    return std::vector<uint8_t>(out.begin(), out.end());
}
