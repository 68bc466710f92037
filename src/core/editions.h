#pragma once
// Edition identities as the tools name them: a tool's category is a set of editions. The
// editions themselves (titles, folders, settings) belong to the application.
#include <initializer_list>

// Identity of an edition.
enum class ProductList { Ultra = 1, Image = 2, Audio = 3, Video = 4, Book = 5, Pdf = 6, Tool = 7 };

// A set of editions: Editions{ProductList::Ultra, ProductList::Tool}.
class Editions
{
public:
    constexpr Editions() = default;
    constexpr Editions(std::initializer_list<ProductList> editions)
    {
        for (const ProductList e : editions)
            bits |= bit(e);
    }
    constexpr bool contains(ProductList e) const { return (bits & bit(e)) != 0; }
    constexpr bool isEmpty() const { return bits == 0; }
    constexpr bool operator==(const Editions &) const = default;

private:
    static constexpr unsigned bit(ProductList e) { return 1u << unsigned(e); }
    unsigned bits = 0;
};
