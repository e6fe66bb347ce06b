// A document's storage, its copies, and the tree's comparisons.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "markdown_doc.hpp"
#include "tressavo/common/markdown.hpp"

namespace tressavo::common::markdown {

namespace detail {

// A chunk's header; its bytes follow it, aligned for any node.
struct alignas(std::max_align_t) DocStorage::Chunk {
  Chunk* next;
};

namespace {
// The smallest chunk, and the largest a chunk grows to unless one request needs more: most
// documents are one short message, and a long one should not double into megabytes unused.
constexpr std::size_t min_chunk = 256;
constexpr std::size_t max_chunk = std::size_t{1} << 20;
}  // namespace

// The chunks themselves stay where they are, so views into them remain valid under the new owner.
// The source is left empty and can allocate again.
DocStorage::DocStorage(DocStorage&& other) noexcept
    : chunks_(std::exchange(other.chunks_, nullptr)),
      free_(std::exchange(other.free_, nullptr)),
      end_(std::exchange(other.end_, nullptr)),
      next_size_(std::exchange(other.next_size_, 0)) {}

DocStorage& DocStorage::operator=(DocStorage&& other) noexcept {
  // Takes this object's chunks so that they are freed on return, after the new ones are in place.
  DocStorage old(std::move(*this));
  chunks_ = std::exchange(other.chunks_, nullptr);
  free_ = std::exchange(other.free_, nullptr);
  end_ = std::exchange(other.end_, nullptr);
  next_size_ = std::exchange(other.next_size_, 0);
  return *this;
}

// Releases raw memory only: no destructor runs for the nodes built in the chunks.
DocStorage::~DocStorage() {
  for (Chunk* c = chunks_; c != nullptr;) {
    Chunk* next = c->next;
    ::operator delete(static_cast<void*>(c));
    c = next;
  }
}

// A size hint for the first chunk, ignored once one exists. 10 bytes becomes 256, 5 MiB becomes 1
// MiB.
void DocStorage::expect(std::size_t bytes) {
  if (chunks_ == nullptr) next_size_ = std::clamp(bytes, min_chunk, max_chunk);
}

void* DocStorage::allocate(std::size_t n, std::size_t align) {
  // Views of nothing need no room; their pointer is never read through.
  if (n == 0) return nullptr;
  // Bytes to skip to reach the alignment: an address ending at 13 with align 8 gives 8 - 5 = 3.
  // The outer remainder turns 8 into 0 when the address is already aligned.
  auto pad = [&] { return (align - reinterpret_cast<std::uintptr_t>(free_) % align) % align; };
  // With no chunk yet both pointers are null, the room is 0 and the first request grows. The
  // padding is computed again below because grow() moves free_; what was left in the old chunk
  // stays unused.
  if (pad() + n > static_cast<std::size_t>(end_ - free_)) grow(n);  // a chunk starts aligned
  char* p = free_ + pad();
  free_ = p + n;
  return p;
}

void DocStorage::grow(std::size_t n) {
  // A large request sets the size itself: with next_size_ 256, n = 1000 gives a chunk of 1000
  // bytes, and 2000 for the next. Older chunks are never moved or resized, so earlier views hold.
  const std::size_t size = std::max({next_size_, min_chunk, n});
  auto* chunk = static_cast<Chunk*>(::operator new(sizeof(Chunk) + size));
  chunk->next = chunks_;
  chunks_ = chunk;
  free_ = reinterpret_cast<char*>(chunk + 1);
  end_ = free_ + size;
  next_size_ = std::min(2 * size, max_chunk);
}

std::string_view DocStorage::copy(std::string_view text) {
  if (text.empty()) return {};
  char* p = bytes(text.size());
  std::memcpy(p, text.data(), text.size());
  return {p, text.size()};
}

// Takes over the other storage's chunks without copying a byte, so nodes that view them stay valid
// as long as this storage lives.
void DocStorage::adopt(DocStorage&& other) {
  if (other.chunks_ == nullptr) return;
  if (chunks_ == nullptr) {
    *this = std::move(other);
    return;
  }
  // Ours stays the chunk allocated from; theirs go behind it.
  Chunk* last = other.chunks_;
  while (last->next != nullptr) last = last->next;
  // Ours A, B and theirs C, D become A, C, D, B.
  last->next = chunks_->next;
  chunks_->next = std::exchange(other.chunks_, nullptr);
  // Without this the other storage would go on allocating inside a chunk it no longer owns.
  other.free_ = other.end_ = nullptr;
}

// Compares by content, element by element, and so recursively through children; where the nodes
// are stored does not matter.
bool equal(std::span<const MarkdownInline> a, std::span<const MarkdownInline> b) {
  return std::ranges::equal(a, b);
}

bool equal(std::span<const MarkdownBlock> a, std::span<const MarkdownBlock> b) {
  return std::ranges::equal(a, b);
}

// Takes room for the whole list first, so that its nodes are contiguous, then fills it while the
// children's lists and texts are allocated after it. The room is raw memory, hence placement new.
// Recurses once per nesting level.
std::span<const MarkdownInline> DocCopier::inlines(std::span<const MarkdownInline> in) {
  if (in.empty()) return {};
  using I = MarkdownInline;
  I* out = storage.room<I>(in.size());
  for (std::size_t k = 0; k < in.size(); ++k) {
    const I::Value& v = in[k].value;
    I* to = out + k;
    if (const auto* t = std::get_if<I::Text>(&v)) {
      new (to) I{I::Text{storage.copy(t->text)}};
    } else if (const auto* c = std::get_if<I::Code>(&v)) {
      new (to) I{I::Code{storage.copy(c->text)}};
    } else if (const auto* b = std::get_if<I::Bold>(&v)) {
      new (to) I{I::Bold{inlines(b->children)}};
    } else if (const auto* i = std::get_if<I::Italic>(&v)) {
      new (to) I{I::Italic{inlines(i->children)}};
    } else if (const auto* s = std::get_if<I::Strike>(&v)) {
      new (to) I{I::Strike{inlines(s->children)}};
    } else if (const auto* l = std::get_if<I::Link>(&v)) {
      I::Link link{storage.copy(l->url), std::nullopt};
      // A missing label stays distinct from an empty one.
      if (l->label) link.label = inlines(*l->label);
      new (to) I{link};
    } else {
      new (to) I(in[k]);  // no views
    }
  }
  return {out, in.size()};
}

MarkdownBlock DocCopier::block(const MarkdownBlock& b) {
  using B = MarkdownBlock;
  if (const auto* p = std::get_if<B::Paragraph>(&b.value))
    return B{B::Paragraph{inlines(p->inlines)}};
  if (const auto* c = std::get_if<B::Code>(&b.value)) {
    B::Code code{std::nullopt, storage.copy(c->text)};
    if (c->lang) code.lang = storage.copy(*c->lang);
    return B{code};
  }
  if (const auto* q = std::get_if<B::Quote>(&b.value)) {
    B* blocks = storage.room<B>(q->blocks.size());
    for (std::size_t k = 0; k < q->blocks.size(); ++k) new (blocks + k) B(block(q->blocks[k]));
    return B{B::Quote{{blocks, q->blocks.size()}}};
  }
  // Whatever is not one of the three kinds above must be a list; std::get throws otherwise.
  const auto& l = std::get<B::List>(b.value);
  using Item = std::span<const MarkdownInline>;
  Item* items = storage.room<Item>(l.items.size());
  for (std::size_t k = 0; k < l.items.size(); ++k) new (items + k) Item(inlines(l.items[k]));
  return B{B::List{l.ordered, l.start, {items, l.items.size()}}};
}

}  // namespace detail

bool operator==(const MarkdownInline&, const MarkdownInline&) = default;
bool operator==(const MarkdownBlock&, const MarkdownBlock&) = default;

// Written out because the items are spans, which have no operator== for a default to use.
bool operator==(const MarkdownBlock::List& a, const MarkdownBlock::List& b) {
  return a.ordered == b.ordered && a.start == b.start &&
         std::ranges::equal(a.items, b.items,
                            [](std::span<const MarkdownInline> x,
                               std::span<const MarkdownInline> y) { return detail::equal(x, y); });
}

MarkdownDoc::MarkdownDoc() noexcept = default;
MarkdownDoc::MarkdownDoc(std::initializer_list<MarkdownBlock> blocks)
    : MarkdownDoc(std::span<const MarkdownBlock>(blocks.begin(), blocks.size())) {}
MarkdownDoc::MarkdownDoc(std::span<const MarkdownBlock> blocks) {
  blocks_.reserve(blocks.size());
  for (const MarkdownBlock& b : blocks) push_back(b);
}
// A memberwise copy would leave the new blocks viewing the other document's storage, so each block
// is copied with all it views.
MarkdownDoc::MarkdownDoc(const MarkdownDoc& other) : MarkdownDoc(std::span(other.blocks_)) {}
MarkdownDoc::MarkdownDoc(MarkdownDoc&& other) noexcept = default;
MarkdownDoc& MarkdownDoc::operator=(const MarkdownDoc& other) {
  // The copy is complete before anything here changes, so a failed allocation leaves this document
  // as it was.
  if (this != &other) *this = MarkdownDoc(other);
  return *this;
}
MarkdownDoc& MarkdownDoc::operator=(MarkdownDoc&& other) noexcept = default;
MarkdownDoc::~MarkdownDoc() = default;

// The block's texts and children are copied into this document's storage first, so the caller's
// may go away afterwards.
void MarkdownDoc::push_back(const MarkdownBlock& block) {
  blocks_.push_back(detail::DocCopier{storage_}.block(block));
}

void MarkdownDoc::append(MarkdownDoc&& other) {
  if (&other == this) return;
  // The chunks change owner first; then the blocks can be copied shallowly, since what they view
  // is already kept alive here.
  storage_.adopt(std::move(other.storage_));
  blocks_.insert(blocks_.end(), other.blocks_.begin(), other.blocks_.end());
  other.blocks_.clear();
}

}  // namespace tressavo::common::markdown
