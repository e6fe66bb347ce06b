// The picker's fixed emoji set: six groups of "emoji words…" entries joined by "|".
const GROUPS_TEXT = {
  people: '👍 duim goed ok thumbs up yes|👎 duim omlaag thumbs down no|👏 klappen applaus clap|🙏 dank bedankt please thanks|🙌 hoera hands raised|👀 kijken ogen eyes look|😀 lach blij grin happy|😄 lachen smile|😂 tranen lachen joy laugh|🙂 glimlach slight smile|😉 knipoog wink|😊 blos blush|😍 verliefd love eyes|🤔 denken thinking|😮 verbaasd wow surprised|😅 zweet oeps sweat|😬 grimas grimace|😢 verdrietig cry sad|😴 slapen sleep|🤝 handdruk deal handshake|💪 sterk strong|👋 zwaai hallo wave hello|✋ stop hand|🫡 saluut salute|🤷 schouders shrug|🙋 vinger opsteken raise hand',
  nature: '🌞 zon sun|🌧️ regen rain|⛈️ onweer storm|❄️ sneeuw snow|🌱 groei sprout|🌳 boom tree|🌻 bloem flower|🔥 vuur fire hot|⚡ bliksem lightning|🌊 golf wave|🐛 bug insect|🐢 schildpad langzaam turtle slow|🚀 raket snel rocket launch',
  food: '☕ koffie coffee|🍵 thee tea|🍕 pizza|🍰 taart cake|🎂 verjaardag birthday cake|🍪 koekje cookie|🍺 bier beer|🥂 proost cheers|🍎 appel apple|🥐 croissant',
  activity: '🎉 feest party tada|🎊 confetti|🏆 beker winnaar trophy|🥇 eerste goud first|⚽ voetbal football|🚲 fiets bike|🎯 doel target|🎮 game|🎵 muziek music|🏁 finish vlag',
  objects: '💡 idee lamp idea|📌 punaise pin|📎 paperclip|📅 agenda kalender calendar|📈 grafiek omhoog chart up|📉 grafiek omlaag chart down|💻 laptop computer|🖥️ scherm desktop|🔒 slot lock|🔑 sleutel key|🛠️ gereedschap tools|📦 pakket package|📝 notitie memo|📣 aankondiging megaphone|🔔 bel bell|⏰ wekker alarm|💾 opslaan save|🧪 test|📞 telefoon phone|✉️ mail envelope',
  symbols: '✅ klaar check done|☑️ vinkje check box|❌ fout kruis no cross|⚠️ waarschuwing warning|❗ uitroep important|❓ vraag question|➕ plus|➖ min minus|💯 honderd hundred|❤️ hart heart love|💙 blauw hart blue heart|⭐ ster star|✨ glans sparkles|🆗 ok|🔴 rood red|🟢 groen green|🔵 blauw blue|⏳ wachten hourglass|♻️ recyclen recycle',
} as const;

export type EmojiGroup = keyof typeof GROUPS_TEXT;

export interface EmojiEntry {
  emoji: string;
  words: string[];
  group: EmojiGroup;
}

export const EMOJI: readonly EmojiEntry[] = (Object.keys(GROUPS_TEXT) as EmojiGroup[]).flatMap((group) =>
  GROUPS_TEXT[group].split('|').map((entry) => {
    const [emoji = '', ...words] = entry.split(' ');
    return { emoji, words, group };
  }),
);

export const GROUPS = Object.keys(GROUPS_TEXT) as EmojiGroup[];
export const FREQUENT = ['👍', '✅', '👀', '🙏', '🎉', '😂'] as const;
export const COLUMNS = 8;

export function searchEmoji(text: string): EmojiEntry[] {
  const q = text.trim().toLowerCase();
  if (q === '') return [...EMOJI];
  return EMOJI.filter((e) => e.words.some((w) => w.startsWith(q)));
}

// The emoji at each position: the frequent ones first when nothing is searched.
export function shownSequence(text: string): string[] {
  return text.trim() === '' ? [...FREQUENT, ...EMOJI.map((e) => e.emoji)] : searchEmoji(text).map((e) => e.emoji);
}

export function moveActive(active: number, key: string, count: number): number | null {
  const step = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: COLUMNS, ArrowUp: -COLUMNS }[key];
  if (step === undefined || count === 0) return null;
  return Math.max(0, Math.min(count - 1, active + step));
}
