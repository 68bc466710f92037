#include "products.h"

int main()
{
    return start(QStringLiteral("QoPDF"));
}
