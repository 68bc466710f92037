/*
 * Selects QoUltra by the string given to start, then returns 0.
 */
#include "app/products.h"

int main()
{
    start(QStringLiteral("QoUltra"));
    return 0;
}
