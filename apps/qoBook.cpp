/*
 * Entry point that differs from its siblings only in passing QoBook to start.
 */
#include "app/products.h"

int main()
{
    start(QStringLiteral("QoBook"));
    return 0;
}
