/*
 * Passes QoVideo to start and reports success once that call returns.
 */
#include "app/products.h"

int main()
{
    start(QStringLiteral("QoVideo"));
    return 0;
}
