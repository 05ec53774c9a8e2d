#pragma once

#include <QWidget>

class TVarnelForm final : public QWidget {
    Q_OBJECT

public:
    explicit TVarnelForm(QWidget *parent = nullptr);
};
