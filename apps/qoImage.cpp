/*
 * Runs start for QoImage; the exit code is 0 whenever start returns.
 */
#include "app/products.h"

int main()
{
    start(QStringLiteral("QoImage"));
    return 0;
}
