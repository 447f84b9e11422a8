#pragma once
// Início automático pelo XDG Autostart: um arquivo .desktop em $XDG_CONFIG_HOME/autostart
// (ou ~/.config/autostart) que o ambiente de trabalho executa ao abrir a sessão.

#include "app/inicio_automatico.hpp"
#include "nucleo/resultado.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace brivo::plataforma {

class InicioAutomaticoXdg final : public app::InicioAutomatico {
public:
    /// `diretorio`: a pasta autostart; `executavel`: caminho absoluto do programa a iniciar.
    InicioAutomaticoXdg(std::filesystem::path diretorio, std::filesystem::path executavel);

    nucleo::Resultado<void> habilitar() override;
    nucleo::Resultado<void> desabilitar() override;
    nucleo::Resultado<bool> habilitado() override;

    const std::filesystem::path& arquivo() const { return arquivo_; }

private:
    std::filesystem::path diretorio_;
    std::filesystem::path executavel_;
    std::filesystem::path arquivo_;
};

/// A pasta autostart do usuário: $XDG_CONFIG_HOME/autostart quando a variável é um caminho
/// absoluto (a XDG Base Directory manda ignorar os relativos), senão $HOME/.config/autostart.
nucleo::Resultado<std::filesystem::path> diretorio_autostart_do_usuario();

/// O caminho do executável que o link `/proc/<pid>/exe` aponta (por padrão, este processo).
/// Um executável substituído enquanto roda (uma atualização) aparece no link como
/// "<caminho> (deleted)"; o caminho que vale é o de antes da marca, onde está o novo.
nucleo::Resultado<std::filesystem::path> caminho_do_executavel(const std::filesystem::path& link = "/proc/self/exe");

/// Monta o início automático do usuário atual para este executável.
nucleo::Resultado<InicioAutomaticoXdg> criar_inicio_automatico_xdg();

/// Um argumento de Exec= entre aspas, com os escapes do padrão Desktop Entry da freedesktop.org: dentro
/// das aspas, \ antes de " ` $ e \; depois, o escape geral dos valores de texto (\\, \n, \t,
/// \r) e %% para o % literal.
std::string argumento_exec_desktop(std::string_view argumento);

/// O conteúdo do arquivo .desktop de início automático.
std::string conteudo_desktop_autostart(const std::filesystem::path& executavel);

}  // namespace brivo::plataforma
