/*
 * Launches under the name QoPDF, leaving everything else to start.
 */
#include "app/products.h"

int main()
{
    start(QStringLiteral("QoPDF"));
    return 0;
}
